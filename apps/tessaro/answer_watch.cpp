// The event loop's answer time.
#include "answer_watch.h"

#include <QFile>
#include <QTextStream>
#include <algorithm>
#include <fstream>

namespace kv {

namespace {

// The time this thread has spent ready to run but waiting for a CPU, in nanoseconds (the
// scheduler's own count; 0 where the kernel does not give it).
std::int64_t QueuedNs() {
  std::ifstream stat("/proc/thread-self/schedstat");
  std::int64_t running = 0;
  std::int64_t queued = 0;
  if (!(stat >> running >> queued)) return 0;
  return queued;
}

}  // namespace

AnswerWatch::AnswerWatch(QString path, QObject* parent) : QObject(parent), path_(std::move(path)) {
  since_.start();
  lastQueuedNs_ = QueuedNs();
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &AnswerWatch::Tick);
  timer_.start(kTickMs);
}

AnswerWatch::~AnswerWatch() { Write(); }

void AnswerWatch::Tick() {
  const std::int64_t now = since_.nsecsElapsed();
  const std::int64_t queued = QueuedNs();
  const double lateMs =
      static_cast<double>((now - lastNs_) - (queued - lastQueuedNs_)) / 1e6 - static_cast<double>(kTickMs);
  lastNs_ = now;
  lastQueuedNs_ = queued;
  longestMs_ = std::max(longestMs_, lateMs);
  if (lateMs > kLongMs) long_.emplace_back(static_cast<double>(now) / 1e9, lateMs);
}

void AnswerWatch::Write() const {
  QFile file(path_);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) return;
  QTextStream out(&file);
  out << "longest " << QString::number(longestMs_, 'f', 1) << " ms\n";
  for (const auto& [at, ms] : long_) out << "at " << QString::number(at, 'f', 3) << " s: " << QString::number(ms, 'f', 1) << " ms\n";
}

}  // namespace kv
