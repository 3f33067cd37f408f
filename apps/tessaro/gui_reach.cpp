// How a worker thread of the window hands its result back.
#include "gui_reach.h"

#include <QMetaObject>

namespace kv {

GuiReach::GuiReach(QObject* owner) : state_(std::make_shared<State>()) { state_->owner = owner; }

void GuiReach::Post(std::function<void(QObject& owner)> work) const {
  // Under the lock the owner cannot be destroyed while the call is queued to it; a queued call
  // whose object is destroyed before it runs is dropped by Qt.
  std::lock_guard lock(state_->mutex);
  QObject* owner = state_->owner;
  if (owner == nullptr) return;
  QMetaObject::invokeMethod(owner, [owner, work = std::move(work)] { work(*owner); }, Qt::QueuedConnection);
}

void GuiReach::Cut() const {
  std::lock_guard lock(state_->mutex);
  state_->owner = nullptr;
}

}  // namespace kv
