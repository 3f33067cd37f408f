// How a worker thread of the window hands its result back: to a QObject on the GUI thread, and
// only while that object lives. The thread holds a copy of the reach, never the object itself.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace kv {

class GuiReach {
 public:
  explicit GuiReach(QObject* owner);

  // From any thread: runs `work` with the owner on the owner's thread, unless the owner has gone
  // (or goes before its turn comes).
  void Post(std::function<void(QObject& owner)> work) const;
  // The owner is going (called from its destructor): nothing posted from now on reaches it.
  void Cut() const;

 private:
  struct State {
    std::mutex mutex;
    QObject* owner = nullptr;
  };
  std::shared_ptr<State> state_;
};

}  // namespace kv
