// SCPI instruments on the loopback interface for libsigrok's tcp-raw connection: a bench DMM and a
// single-channel bench supply that answer only the commands their drivers send, from one shared
// bench (cell voltage, pack current). A command they do not know is kept, as a real instrument
// keeps it in its error queue, and gets no answer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::test {

// What the instruments are wired to: the pack on its fixture.
struct FakeBench {
  std::mutex mutex;
  double cellVoltageMv = 4000.0;
  double currentMa = 0.0;  // negative: the pack discharges into the supply's sink
  double temperatureC[2] = {25.0, 25.0};  // at the gauge's sensors 0 and 1
};

// How an instrument fails in its answer to a command: it hangs up before answering (a setting is
// then never made), in the middle of the number, after the number without its line end, or it
// answers an empty line and stays connected.
enum class HangUp { BeforeAnswer, MidNumber, WithoutLineEnd, EmptyLine };

// One listening socket on 127.0.0.1 and a thread that serves one connection at a time, line by line.
class FakeScpiServer {
 public:
  // `answer` gets each command line (without its end) and returns the reply, or nothing for a
  // command without one; it returns false for a command the instrument does not know.
  using Answer = std::function<bool(const std::string& command, std::string* reply)>;
  explicit FakeScpiServer(Answer answer);
  ~FakeScpiServer();
  FakeScpiServer(const FakeScpiServer&) = delete;
  FakeScpiServer& operator=(const FakeScpiServer&) = delete;

  // conn=tcp-raw/127.0.0.1/PORT
  std::string Conn() const;
  // Every command received, and those the instrument did not know.
  std::vector<std::string> Received() const;
  std::vector<std::string> Unknown() const;
  // Waits (up to 10 s) until the client has hung up and every command it sent was taken: what a
  // process that exited last sent is then in the fake's state.
  bool WaitForHangUp();
  // A silent instrument takes the connection and never answers.
  void SetSilent(bool silent) { silent_ = silent; }
  // The instrument fails as `how` says in its answer to `command` once, after answering it
  // `skip` times as it should.
  void HangUpAt(const std::string& command, HangUp how, int skip = 0);
  // Seconds spent answering so far: from each command's arrival to its reply's sending.
  double AnswerSeconds() const;

 private:
  void Serve();
  void Converse(int fd);

  Answer answer_;
  int listener_ = -1;
  int port_ = 0;
  int wake_[2] = {-1, -1};
  std::atomic<bool> silent_{false};
  mutable std::mutex mutex_;
  std::string hangUpCommand_;
  HangUp hangUp_ = HangUp::BeforeAnswer;
  int hangUpSkip_ = 0;
  std::vector<std::string> received_;
  std::vector<std::string> unknown_;
  double answerSeconds_ = 0.0;
  std::condition_variable hungUp_;
  bool connected_ = false;
  std::thread thread_;
};

// A 34405A-class DMM for libsigrok's scpi-dmm driver, in a fixed function. In temperature mode its
// probe sits at one of the gauge's sensors.
class FakeDmm {
 public:
  enum class Function { DcVolts, AcVolts, DcAmps, Temperature };
  FakeDmm(FakeBench& bench, Function function, int sensor = 0, std::string serial = "MY53010001");
  std::string Choice() const { return "scpi-dmm:" + server_.Conn(); }
  FakeScpiServer& server() { return server_; }
  void SetOverloaded(bool overloaded) { overloaded_ = overloaded; }
  // Seconds it takes to answer a reading, as a slow instrument does.
  void SetAnswerDelay(double seconds) { answerDelay_ = seconds; }

 private:
  bool Answer(const std::string& command, std::string* reply);

  FakeBench& bench_;
  Function function_;
  int sensor_;
  std::string serial_;
  std::atomic<bool> overloaded_{false};
  std::atomic<double> answerDelay_{0.0};
  FakeScpiServer server_;
};

// A DP711-class supply for libsigrok's scpi-pps driver, wired as the pack's discharge path: with its
// output on, the pack current is minus its current setting.
class FakeSupply {
 public:
  explicit FakeSupply(FakeBench& bench);
  std::string Choice() const { return "scpi-pps:" + server_.Conn(); }
  FakeScpiServer& server() { return server_; }
  // A supply that never reaches its setting: it reads back this share of it.
  void SetShortfall(double share) { shortfall_ = share; }
  bool OutputOn() const { return on_; }

 private:
  bool Answer(const std::string& command, std::string* reply);

  FakeBench& bench_;
  std::atomic<double> setting_{0.0};  // A
  std::atomic<double> shortfall_{1.0};
  std::atomic<bool> on_{false};
  FakeScpiServer server_;
};

}  // namespace kv::test
