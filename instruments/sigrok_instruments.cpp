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

// One libsigrok context for the process: drivers are initialised once.
std::shared_ptr<sigrok::Context> SharedContext() {
  static std::mutex mutex;
  static std::shared_ptr<sigrok::Context> context;
  std::lock_guard lock(mutex);
  if (!context) {
    context = sigrok::Context::create();
    context->set_log_level(sigrok::LogLevel::NONE);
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
// NoAnswer when it takes longer than kAnswerTime.
template <class Request>
auto WithinAnswerTime(Request request) -> decltype(request()) {
  using Result = decltype(request());
  auto task = std::make_shared<std::packaged_task<Result()>>(std::move(request));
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

OpenedDevice OpenDeviceNow(const InstrumentChoice& choice) {
  try {
    const auto context = SharedContext();
    const auto drivers = context->drivers();
    const auto found = drivers.find(choice.driver);
    if (found == drivers.end()) throw InstrumentError(Described(choice) + ": libsigrok has no driver '" + choice.driver + "'");
    std::map<const sigrok::ConfigKey*, Glib::VariantBase> options;
    for (const auto& [key, value] : choice.options) {
      const sigrok::ConfigKey* configKey = nullptr;
      try {
        configKey = sigrok::ConfigKey::get_by_identifier(key);
      } catch (const sigrok::Error&) {
        throw InstrumentError(Described(choice) + ": unknown option '" + key + "'");
      }
      options[configKey] = configKey->parse_string(value);
    }
    const auto devices = found->second->scan(options);
    if (devices.empty()) {
      throw InstrumentError(Described(choice) + ": no instrument answered");
    }
    OpenedDevice opened{devices.front(), {}};
    opened.device->open();
    opened.who = {choice.driver, opened.device->vendor(), opened.device->model(), opened.device->serial_number()};
    return opened;
  } catch (const sigrok::Error& e) {
    throw InstrumentError(Described(choice) + ": " + e.what());
  } catch (const Glib::Error& e) {
    throw InstrumentError(Described(choice) + ": " + std::string(e.what()));
  }
}

OpenedDevice OpenDevice(const InstrumentChoice& choice) {
  try {
    return WithinAnswerTime([choice] { return OpenDeviceNow(choice); });
  } catch (const NoAnswer& e) {
    throw InstrumentError(Described(choice) + ": " + e.what());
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
        *sample = Sample{values.front(), analog->mq(), analog->unit(), analog->mq_flags()};
      });
  session->start();
  session->run();
  session->remove_devices();
  return *sample;
}

class SigrokMeter : public Meter {
 public:
  SigrokMeter(const InstrumentChoice& choice, OpenedDevice opened)
      : role_(choice.role), choice_(choice), device_(std::move(opened.device)), who_(std::move(opened.who)) {}
  ~SigrokMeter() override {
    // An instrument that stopped answering may still be busy with a request in the background.
    if (lost_) return;
    try {
      device_->close();
    } catch (...) {  // NOLINT(bugprone-empty-catch): closing an instrument that went away
    }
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
    if (lost_) return;
    try {
      device_->close();
    } catch (...) {  // NOLINT(bugprone-empty-catch): closing an instrument that went away
    }
  }
  SigrokLoad(const SigrokLoad&) = delete;
  SigrokLoad& operator=(const SigrokLoad&) = delete;

  const Identity& Who() const override { return who_; }

  void Set(double milliamperes) override {
    if (milliamperes != 0.0) sign_ = milliamperes < 0 ? -1.0 : 1.0;
    Request([target = Target(), milliamperes] {
      if (milliamperes == 0.0) {
        target->config_set(sigrok::ConfigKey::ENABLED, Glib::Variant<bool>::create(false));
      } else {
        target->config_set(sigrok::ConfigKey::CURRENT_LIMIT, Glib::Variant<double>::create(std::fabs(milliamperes) / 1000.0));
        target->config_set(sigrok::ConfigKey::ENABLED, Glib::Variant<bool>::create(true));
      }
      return 0.0;
    });
  }

  double ReadBack() override {
    const double amperes = Request([target = Target()] {
      const auto value = target->config_get(sigrok::ConfigKey::CURRENT);
      try {
        return Glib::VariantBase::cast_dynamic<Glib::Variant<double>>(value).get();
      } catch (const std::bad_cast&) {
        throw InstrumentError("its current read-back is not a number");
      }
    });
    if (!std::isfinite(amperes)) throw InstrumentError(Described(choice_) + ": its current read-back is out of range");
    return sign_ * std::fabs(amperes) * 1000.0;
  }

 private:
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
