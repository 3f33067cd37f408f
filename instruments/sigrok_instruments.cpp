// libsigrok's C++ API behind the Meter and Load interfaces.
#include "sigrok_instruments.h"

#include "sigrok_sample.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <libsigrokcxx/libsigrokcxx.hpp>

// The sanitizer build's leak check: libsigrok keeps a few strings of every scan (formatted with
// glib's printf, whose frames the fast unwinder loses past vasprintf) until the process ends.
// They are the library's; this program formats nothing with vasprintf.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsigrok.so\nleak:__vasprintf_internal\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }

namespace kv::instruments {

namespace {

// What went wrong in the exchanges of the request running on this thread, as libsigrok's log
// tells it: the drivers take an empty reply, or one cut short by a closed connection, as a value
// (an empty reading is 0, "+4.0" is 4), and only their log shows the reply as it came.
class ExchangeWatch {
 public:
  ExchangeWatch() : outer_(current_) { current_ = this; }
  ~ExchangeWatch() { current_ = outer_; }
  ExchangeWatch(const ExchangeWatch&) = delete;
  ExchangeWatch& operator=(const ExchangeWatch&) = delete;

  // The first fault seen in this thread's exchanges, "" when there was none.
  const std::string& fault() const { return fault_; }
  // Whether the request running on this thread has met a fault already.
  static bool Seen() { return current_ != nullptr && !current_->fault_.empty(); }

  // libsigrok's log, from whichever thread logs.
  static void Log(const sigrok::LogLevel* level, const std::string& message) {
    ExchangeWatch* watch = current_;
    if (watch == nullptr || !watch->fault_.empty()) return;
    // A reply is logged as it was taken, without its line end: "scpi: Got response: '', length 0."
    // A closed connection reads as an empty reply too.
    if (message.find("Got response: '', length 0.") != std::string::npos) {
      watch->fault_ = "it hung up or sent an empty reply, so the reading is not complete";
    } else if (level == sigrok::LogLevel::ERR) {
      watch->fault_ = "its exchange failed (" + message + ")";
    }
  }

 private:
  static thread_local ExchangeWatch* current_;
  ExchangeWatch* outer_;
  std::string fault_;
};

thread_local ExchangeWatch* ExchangeWatch::current_ = nullptr;

// One libsigrok context for the process: drivers are initialised once. Its log goes to the
// exchange watch alone, at the level that shows every reply.
std::shared_ptr<sigrok::Context> SharedContext() {
  static std::mutex mutex;
  static std::shared_ptr<sigrok::Context> context;
  std::lock_guard lock(mutex);
  if (!context) {
    context = sigrok::Context::create();
    context->set_log_callback(&ExchangeWatch::Log);
    context->set_log_level(sigrok::LogLevel::SPEW);
  }
  return context;
}

// How long an instrument may take to answer one request (opening it, a reading, a setting). A
// driver waits for an instrument that stays silent without end; the request then runs on in the
// background while the run goes on without the instrument.
constexpr auto kAnswerTime = std::chrono::seconds(5);

class NoAnswer : public InstrumentError {
 public:
  NoAnswer() : InstrumentError("no answer within " + std::to_string(kAnswerTime.count()) + " s") {}
};

// Runs `request` (which must hold everything it uses by value) and returns its result, or throws
// NoAnswer when it takes longer than kAnswerTime. Every reply the request took must have come
// whole: one that was empty or cut short by a closed connection fails the request with
// InstrumentError, whatever value the driver made of it. This is the one place every reply from
// an instrument passes on its way to a reading or a setting.
template <class Request>
auto WithinAnswerTime(Request request) -> decltype(request()) {
  using Result = decltype(request());
  auto watched = [request = std::move(request)]() mutable {
    ExchangeWatch watch;
    std::optional<Result> result;
    try {
      result.emplace(request());
    } catch (const InstrumentError&) {
      // The log's account says more than the driver's "generic/unspecified error".
      if (!watch.fault().empty()) throw InstrumentError(watch.fault());
      throw;
    }
    if (!watch.fault().empty()) throw InstrumentError(watch.fault());
    return std::move(*result);
  };
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(watched));
  auto future = task->get_future();
  std::thread([task] {
    // A write to an instrument that hung up fails with EPIPE here instead of ending the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    (*task)();
  }).detach();
  if (future.wait_for(kAnswerTime) != std::future_status::ready) throw NoAnswer();
  return future.get();
}

std::string Described(const InstrumentChoice& choice) {
  return std::string(RoleName(choice.role)) + " instrument " + choice.text;
}

struct OpenedDevice {
  std::shared_ptr<sigrok::HardwareDevice> device;
  Identity who;
};

// Closes a device whose opening failed, on the opening's thread, where SIGPIPE is blocked: a
// device libsigrok still holds open is otherwise closed at the process's end, and a driver that
// then says goodbye to an instrument that hung up raises SIGPIPE. What the closing logs is its
// own and does not replace the opening's fault.
void CloseAfterFailedOpen(const std::shared_ptr<sigrok::HardwareDevice>& device) noexcept {
  ExchangeWatch closing;
  try {
    device->close();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a device that never became open
  }
}

OpenedDevice OpenDeviceNow(const InstrumentChoice& choice) {
  try {
    const auto context = SharedContext();
    const auto drivers = context->drivers();
    const auto found = drivers.find(choice.driver);
    if (found == drivers.end()) throw InstrumentError("libsigrok has no driver '" + choice.driver + "'");
    std::map<const sigrok::ConfigKey*, Glib::VariantBase> options;
    for (const auto& [key, value] : choice.options) {
      const sigrok::ConfigKey* configKey = nullptr;
      try {
        configKey = sigrok::ConfigKey::get_by_identifier(key);
      } catch (const sigrok::Error&) {
        throw InstrumentError("unknown option '" + key + "'");
      }
      options[configKey] = configKey->parse_string(value);
    }
    const auto devices = found->second->scan(options);
    if (devices.empty()) {
      throw InstrumentError("no instrument answered");
    }
    OpenedDevice opened{devices.front(), {}};
    try {
      opened.device->open();
    } catch (...) {
      CloseAfterFailedOpen(opened.device);
      throw;
    }
    // A driver may call the opening done though an exchange in it failed (a load that hung up
    // after the first command); the request fails on the watch's account, and the device is
    // closed here, on this thread, not by libsigrok's clean-up at the process's end.
    if (ExchangeWatch::Seen()) CloseAfterFailedOpen(opened.device);
    opened.who = {choice.driver, opened.device->vendor(), opened.device->model(), opened.device->serial_number()};
    return opened;
  } catch (const sigrok::Error& e) {
    throw InstrumentError(e.what());
  } catch (const Glib::Error& e) {
    throw InstrumentError(std::string(e.what()));
  }
}

OpenedDevice OpenDevice(const InstrumentChoice& choice) {
  try {
    return WithinAnswerTime([choice] { return OpenDeviceNow(choice); });
  } catch (const InstrumentError& e) {
    throw InstrumentError(Described(choice) + ": " + e.what());
  }
}

// Closes a device on a request's thread, where a write to an instrument that hung up fails with
// EPIPE instead of raising SIGPIPE; a device that does not answer is left to the background.
void CloseQuietly(const std::shared_ptr<sigrok::HardwareDevice>& device) noexcept {
  try {
    WithinAnswerTime([device] {
      device->close();
      return 0;
    });
  } catch (...) {  // NOLINT(bugprone-empty-catch): closing an instrument that went away
  }
}

// Asks the device once more after a request, so that a reply that was the last of its request
// is known to have come whole: the connection still carries the next answer. A driver that
// cannot be asked `key` has nothing to confirm with.
void Confirm(const std::shared_ptr<sigrok::Configurable>& target, const sigrok::ConfigKey* key) {
  if (ExchangeWatch::Seen()) return;  // failed already: no need to wait on a connection that is gone
  try {
    (void)target->config_get(key);
  } catch (const sigrok::Error& e) {
    if (e.result != SR_ERR_NA && e.result != SR_ERR_ARG) throw;
  }
}

std::string WhoText(const Identity& who) { return who.driver + " " + who.vendor + " " + who.model + " " + who.serial; }

// One acquisition of one sample: the first analog value the device sends.
std::optional<Sample> Acquire(const std::shared_ptr<sigrok::HardwareDevice>& device) {
  auto sample = std::make_shared<std::optional<Sample>>();
  const auto session = SharedContext()->create_session();
  session->add_device(device);
  device->config_set(sigrok::ConfigKey::LIMIT_SAMPLES, Glib::Variant<guint64>::create(1));
  session->add_datafeed_callback(
      [sample](const std::shared_ptr<sigrok::Device>&, const std::shared_ptr<sigrok::Packet>& packet) {
        if (*sample || packet->type() != sigrok::PacketType::ANALOG) return;
        const auto analog = std::dynamic_pointer_cast<sigrok::Analog>(packet->payload());
        if (!analog || analog->num_samples() < 1) return;
        std::vector<float> values(analog->num_samples());
        analog->get_data_as_float(values.data());
        *sample = Sample{values.front(), analog->mq(), analog->unit(), analog->mq_flags(), analog->digits()};
      });
  session->start();
  session->run();
  session->remove_devices();
  Confirm(device, sigrok::ConfigKey::MEASURED_QUANTITY);
  return *sample;
}

class SigrokMeter : public Meter {
 public:
  SigrokMeter(const InstrumentChoice& choice, OpenedDevice opened)
      : role_(choice.role), choice_(choice), device_(std::move(opened.device)), who_(std::move(opened.who)) {}
  ~SigrokMeter() override {
    // An instrument that stopped answering may still be busy with a request in the background.
    if (!lost_) CloseQuietly(device_);
  }
  SigrokMeter(const SigrokMeter&) = delete;
  SigrokMeter& operator=(const SigrokMeter&) = delete;

  const Identity& Who() const override { return who_; }

  Reading Read() override {
    if (lost_) throw InstrumentError(Failed("it stopped answering earlier in the run"));
    std::optional<Sample> sample;
    try {
      sample = WithinAnswerTime([device = device_] {
        try {
          return Acquire(device);
        } catch (const sigrok::Error& e) {
          throw InstrumentError(e.what());
        }
      });
    } catch (const NoAnswer& e) {
      lost_ = true;
      throw InstrumentError(Failed(e.what()));
    } catch (const InstrumentError& e) {
      throw InstrumentError(Failed(e.what()));
    }
    if (!sample) throw InstrumentError(Failed("no reading came back"));
    if (const auto why = Untrusted(role_, *sample)) throw InstrumentError(Failed(*why));
    return {PanelValue(role_, *sample), UtcNow()};
  }

 private:
  std::string Failed(const std::string& why) const {
    return Described(choice_) + " (" + WhoText(who_) + "): " + why + "; nothing was measured";
  }

  Role role_;
  InstrumentChoice choice_;
  std::shared_ptr<sigrok::HardwareDevice> device_;
  Identity who_;
  bool lost_ = false;  // a request went unanswered: the device may still be busy with it
};

class SigrokLoad : public Load {
 public:
  SigrokLoad(const InstrumentChoice& choice, OpenedDevice opened)
      : choice_(choice), device_(std::move(opened.device)), who_(std::move(opened.who)) {
    const auto groups = device_->channel_groups();
    if (!groups.empty()) group_ = groups.begin()->second;
  }
  ~SigrokLoad() override {
    // An instrument that stopped answering may still be busy with a request in the background.
    if (!lost_) CloseQuietly(device_);
  }
  SigrokLoad(const SigrokLoad&) = delete;
  SigrokLoad& operator=(const SigrokLoad&) = delete;

  const Identity& Who() const override { return who_; }

  void Set(double milliamperes) override {
    if (milliamperes != 0.0) sign_ = milliamperes < 0 ? -1.0 : 1.0;
    const bool on = milliamperes != 0.0;
    const double output = Request([target = Target(), milliamperes, on] {
      if (on) target->config_set(sigrok::ConfigKey::CURRENT_LIMIT, Glib::Variant<double>::create(std::fabs(milliamperes) / 1000.0));
      target->config_set(sigrok::ConfigKey::ENABLED, Glib::Variant<bool>::create(on));
      // A setting has no answer: the output's state, asked back, shows that it was taken.
      return OutputOn(*target);
    });
    if (output >= 0.0 && (output != 0.0) != on) {
      throw InstrumentError(Described(choice_) + " (" + WhoText(who_) + "): it reports its output " +
                            (output != 0.0 ? "on" : "off") + " after it was switched " + (on ? "on" : "off"));
    }
  }

  double ReadBack() override {
    const double amperes = Request([target = Target()] {
      const auto value = target->config_get(sigrok::ConfigKey::CURRENT);
      double read = 0.0;
      try {
        read = Glib::VariantBase::cast_dynamic<Glib::Variant<double>>(value).get();
      } catch (const std::bad_cast&) {
        throw InstrumentError("its current read-back is not a number");
      }
      Confirm(target, sigrok::ConfigKey::ENABLED);
      return read;
    });
    if (!std::isfinite(amperes)) throw InstrumentError(Described(choice_) + ": its current read-back is out of range");
    return sign_ * std::fabs(amperes) * 1000.0;
  }

 private:
  // 1 when the output reports on, 0 when off, -1 when the driver cannot be asked.
  static double OutputOn(sigrok::Configurable& target) {
    try {
      const auto value = target.config_get(sigrok::ConfigKey::ENABLED);
      return Glib::VariantBase::cast_dynamic<Glib::Variant<bool>>(value).get() ? 1.0 : 0.0;
    } catch (const sigrok::Error& e) {
      if (e.result != SR_ERR_NA && e.result != SR_ERR_ARG) throw;
    } catch (const std::bad_cast&) {
      throw InstrumentError("its output state is not on or off");
    }
    return -1.0;
  }

  std::shared_ptr<sigrok::Configurable> Target() const {
    if (group_) return group_;
    return device_;
  }

  // One request to the instrument within its answer time; every failure names the instrument.
  template <class Call>
  double Request(Call call) {
    if (lost_) throw InstrumentError(Described(choice_) + " (" + WhoText(who_) + "): it stopped answering earlier in the run");
    try {
      return WithinAnswerTime([call] {
        try {
          return call();
        } catch (const sigrok::Error& e) {
          throw InstrumentError(e.what());
        }
      });
    } catch (const NoAnswer& e) {
      lost_ = true;
      throw InstrumentError(Described(choice_) + " (" + WhoText(who_) + "): " + e.what());
    } catch (const InstrumentError& e) {
      throw InstrumentError(Described(choice_) + " (" + WhoText(who_) + "): " + e.what());
    }
  }

  InstrumentChoice choice_;
  std::shared_ptr<sigrok::HardwareDevice> device_;
  std::shared_ptr<sigrok::ChannelGroup> group_;
  Identity who_;
  double sign_ = -1.0;
  bool lost_ = false;
};

}  // namespace

std::unique_ptr<Meter> OpenSigrokMeter(const InstrumentChoice& choice) {
  return std::make_unique<SigrokMeter>(choice, OpenDevice(choice));
}

std::unique_ptr<Load> OpenSigrokLoad(const InstrumentChoice& choice) {
  return std::make_unique<SigrokLoad>(choice, OpenDevice(choice));
}

}  // namespace kv::instruments
