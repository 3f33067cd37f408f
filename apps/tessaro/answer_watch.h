// How long the window's event loop went without answering, measured inside tessaro for the
// tests that drive it from outside: a timer every 20 ms notes how late it comes, less the time
// the thread was ready but waiting for a CPU (a loaded machine, not a busy window). At the end
// the longest wait and each wait over 100 ms go to a file, one line each.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <vector>

namespace kv {

class AnswerWatch : public QObject {
 public:
  static constexpr int kTickMs = 20;
  static constexpr double kLongMs = 100.0;
  AnswerWatch(QString path, QObject* parent);
  ~AnswerWatch() override;
  AnswerWatch(const AnswerWatch&) = delete;
  AnswerWatch& operator=(const AnswerWatch&) = delete;

  double longestMs() const { return longestMs_; }

 private:
  void Tick();
  void Write() const;

  QString path_;
  QTimer timer_;
  QElapsedTimer since_;
  std::int64_t lastNs_ = 0;
  std::int64_t lastQueuedNs_ = 0;
  double longestMs_ = 0.0;
  std::vector<std::pair<double, double>> long_;  // (seconds since the start, milliseconds)
};

}  // namespace kv
