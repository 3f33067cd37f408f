// The fake SCPI instruments.
#include "fake_scpi.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <thread>

namespace kv::test {

namespace {

std::string Number(double value) {
  char text[32];
  // Sign, one digit, eight decimals and exponent, as instruments answer: 4.077 becomes
  // "+4.07700000E+00".
  std::snprintf(text, sizeof text, "%+.8E", value);
  return text;
}

}  // namespace

// Binds loopback with port 0 so the kernel picks a free port, which getsockname then reads back.
// The wake pipe is how the destructor stops the serving thread; any failed step throws.
FakeScpiServer::FakeScpiServer(Answer answer) : answer_(std::move(answer)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("fake instrument: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

FakeScpiServer::~FakeScpiServer() {
  // The byte is never read, so it stays pending and stops both the accept loop and a conversation
  // under way, since both poll the pipe.
  const char stop = 's';
  (void)!write(wake_[1], &stop, 1);
  // Joined before the descriptors close, so the thread never polls a closed one.
  thread_.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string FakeScpiServer::Conn() const { return "conn=tcp-raw/127.0.0.1/" + std::to_string(port_); }

std::vector<std::string> FakeScpiServer::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<std::string> FakeScpiServer::Unknown() const {
  std::lock_guard lock(mutex_);
  return unknown_;
}

// Time spent answering, summed over known commands that were answered and not hung up on.
double FakeScpiServer::AnswerSeconds() const {
  std::lock_guard lock(mutex_);
  return answerSeconds_;
}

// Arms one fault, matched by prefix and fired once: with skip 1 the first matching command only
// counts down, the second is hung up on, and the command is then cleared.
void FakeScpiServer::HangUpAt(const std::string& command, HangUp how, int skip) {
  std::lock_guard lock(mutex_);
  hangUpCommand_ = command;
  hangUp_ = how;
  hangUpSkip_ = skip;
}

bool FakeScpiServer::WaitForHangUp() {
  std::unique_lock lock(mutex_);
  // True at once when nothing is connected; false only after 10 s with a client still on.
  return hungUp_.wait_for(lock, std::chrono::seconds(10), [this] { return !connected_; });
}

// One client at a time: the next accept waits until the current conversation ends. connected_
// brackets the conversation so WaitForHangUp sees its end.
void FakeScpiServer::Serve() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    const int on = 1;
    // Replies go out at once instead of waiting to be coalesced.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
      std::lock_guard lock(mutex_);
      connected_ = true;
    }
    Converse(fd);
    close(fd);
    {
      std::lock_guard lock(mutex_);
      connected_ = false;
    }
    hungUp_.notify_all();
  }
}

// Splits the byte stream into lines at '\n'; a partial line stays in pending across reads.
void FakeScpiServer::Converse(int fd) {
  std::string pending;
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return;
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    // Zero means the client closed its end.
    if (got <= 0) return;
    // Acknowledge at once, as an instrument's own network stack does: a delayed acknowledgement
    // would hold back the driver's next command (it writes without TCP_NODELAY) by some 40 ms.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string command = pending.substr(0, end);
      pending.erase(0, end + 1);
      while (!command.empty() && (command.back() == '\r' || command.back() == ' ')) command.pop_back();
      const auto arrived = std::chrono::steady_clock::now();
      std::string reply;
      bool known = false;
      {
        std::lock_guard lock(mutex_);
        // Every line is recorded, even one that is then ignored, hung up on or unknown.
        received_.push_back(command);
      }
      // Silent, the fake records commands and never answers them.
      if (silent_) continue;
      std::optional<HangUp> fault;
      {
        std::lock_guard lock(mutex_);
        // The post-decrement counts only matching commands, because of the short-circuit before
        // it.
        if (!hangUpCommand_.empty() && command.rfind(hangUpCommand_, 0) == 0 && hangUpSkip_-- == 0) {
          fault = hangUp_;
          hangUpCommand_.clear();
        }
      }
      // Closes before answer_ runs, so a setting command is never applied: a hang-up at ":OUTP
      // OFF" leaves the output on.
      if (fault == HangUp::BeforeAnswer) return;
      known = answer_(command, &reply);
      // Unknown commands get no reply, as a real instrument answers an unknown command with
      // nothing.
      if (!known) {
        std::lock_guard lock(mutex_);
        unknown_.push_back(command);
        continue;
      }
      if (fault == HangUp::MidNumber) reply = reply.substr(0, 4);  // "+4.07700000E+00" is cut to "+4.0"
      if (fault == HangUp::EmptyLine) reply.clear();
      // A setting command with an empty reply gets no line end; an EmptyLine fault sends a lone
      // "\n"; the two cut faults send no line end and then hang up.
      if (fault != HangUp::WithoutLineEnd && fault != HangUp::MidNumber && (!reply.empty() || fault)) reply += "\n";
      if (!reply.empty()) (void)!write(fd, reply.data(), reply.size());
      if (fault == HangUp::MidNumber || fault == HangUp::WithoutLineEnd) return;
      const std::chrono::duration<double> answering = std::chrono::steady_clock::now() - arrived;
      std::lock_guard lock(mutex_);
      answerSeconds_ += answering.count();
    }
  }
}

FakeDmm::FakeDmm(FakeBench& bench, Function function, int sensor, std::string serial)
    : bench_(bench),
      function_(function),
      sensor_(sensor),
      serial_(std::move(serial)),
      server_([this](const std::string& c, std::string* r) { return Answer(c, r); }) {}

bool FakeDmm::Answer(const std::string& command, std::string* reply) {
  if (command == "*IDN?") {
    *reply = "Agilent Technologies,34405A," + serial_ + ",1.07-2.01";
  } else if (command == "*OPC?") {
    *reply = "1";
  } else if (command == "CONF?") {
    switch (function_) {
      case Function::DcVolts: *reply = "\"VOLT +1.000000E+01,+1.000000E-05\""; break;
      case Function::AcVolts: *reply = "\"VOLT:AC +1.000000E+01,+1.000000E-05\""; break;
      case Function::DcAmps: *reply = "\"CURR +1.000000E+01,+1.000000E-05\""; break;
      case Function::Temperature: *reply = "\"TEMP THER,5000\""; break;
    }
  } else if (command == "READ?") {
    // The delay comes before the bench lock, so a slow reading holds up nothing else.
    if (answerDelay_ > 0) std::this_thread::sleep_for(std::chrono::duration<double>(answerDelay_.load()));
    std::lock_guard lock(bench_.mutex);
    if (overloaded_) {
      *reply = "+9.90000000E+37";  // the SCPI overload value
    } else {
      switch (function_) {
        // The bench keeps mA and mV; the meter answers in A and V, so 4077 mV reads
        // "+4.07700000E+00".
        case Function::DcAmps: *reply = Number(bench_.currentMa / 1000.0); break;
        // sensor_ picks the thermometer's sensor among the bench's temperatures.
        case Function::Temperature: *reply = Number(bench_.temperatureC[sensor_]); break;
        case Function::DcVolts:
        case Function::AcVolts: *reply = Number(bench_.cellVoltageMv / 1000.0); break;
      }
    }
  } else if (command != "MEAS" && command != "ABORT") {
    return false;
  }
  return true;
}

FakeSupply::FakeSupply(FakeBench& bench)
    : bench_(bench), server_([this](const std::string& c, std::string* r) { return Answer(c, r); }) {}

bool FakeSupply::Answer(const std::string& command, std::string* reply) {
  // The current actually delivered: the setting scaled by shortfall_ while on, else 0; 2.0 A with
  // shortfall 0.5 gives 1.0 A.
  const double reached = on_ ? setting_ * shortfall_ : 0.0;
  if (command == "*IDN?") {
    *reply = "RIGOL TECHNOLOGIES,DP711,DP7A000001,00.01.14";
  } else if (command == "SYST:BEEP:STAT?") {
    *reply = "OFF";
  } else if (command == ":OUTP:MODE?") {
    *reply = on_ ? "CC" : "CV";
  } else if (command == ":OUTP?") {
    *reply = on_ ? "ON" : "OFF";
  } else if (command == ":SOUR:CURR?") {
    *reply = Number(setting_);
  } else if (command == ":SOUR:VOLT?") {
    *reply = Number(5.0);
  } else if (command == ":MEAS:CURR?") {
    *reply = Number(reached);
  } else if (command == ":MEAS:VOLT?") {
    std::lock_guard lock(bench_.mutex);
    *reply = Number(bench_.cellVoltageMv / 1000.0);
  } else if (command == ":MEAS:POWE?") {
    std::lock_guard lock(bench_.mutex);
    *reply = Number(reached * bench_.cellVoltageMv / 1000.0);
  } else if (command.rfind(":SOUR:CURR ", 0) == 0) {
    // 11 is the length of ":SOUR:CURR ", so the rest is the amps.
    setting_ = std::stod(command.substr(11));
  } else if (command == ":OUTP ON" || command == ":OUTP OFF") {
    on_ = command == ":OUTP ON";
  } else if (command != "SYST:LOCAL" && command != "SYST:REMOTE" && command != ":INST:NSEL 1") {
    return false;
  }
  // After each known command the bench current follows the output, negative as a load draws it:
  // 2.0 A at shortfall 1 gives -2000 mA, and 0 when off.
  std::lock_guard lock(bench_.mutex);
  bench_.currentMa = on_ ? -setting_ * shortfall_ * 1000.0 : 0.0;
  return true;
}

}  // namespace kv::test
