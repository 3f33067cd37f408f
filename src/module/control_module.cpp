// The module's entry point: one GaugeContext per process, NBCal on the host's seams.
#include "control/control_module.h"

#include "control/nbcal.h"
#include "platform/definition_library.h"
#include "platform/module_location.h"

namespace kv {

namespace {

// One NBCal with the module-side seams it owns.
class ModuleControl : public NBCal {
 public:
  ModuleControl(GaugeContext& context, const HostSeams& seams, std::unique_ptr<LoadedModuleLocation> location,
                std::unique_ptr<DynamicDefinitionLibrary> definitions)
      : NBCal(context, Platform{seams.clock, seams.timer, seams.messages, *location, *definitions}),
        location_(std::move(location)),
        definitions_(std::move(definitions)) {}

 private:
  std::unique_ptr<LoadedModuleLocation> location_;
  std::unique_ptr<DynamicDefinitionLibrary> definitions_;
};

class Module : public ControlModule {
 public:
  const ControlIdentity& Identity() const override { return identity_; }
  std::unique_ptr<ControlInstance> CreateControl(const HostSeams& seams) override {
    auto location = std::make_unique<LoadedModuleLocation>();
    auto definitions = std::make_unique<DynamicDefinitionLibrary>(*location);
    return std::make_unique<ModuleControl>(context_, seams, std::move(location), std::move(definitions));
  }

 private:
  ControlIdentity identity_;
  GaugeContext context_;  // one per process, zero when the library loads
};

}  // namespace

}  // namespace kv

extern "C" __attribute__((visibility("default"))) const char* kv61730cal_control_module_iid() {
  return kv::kControlModuleIid.data();
}

extern "C" __attribute__((visibility("default"))) kv::ControlModule* kv61730cal_control_module() {
  static kv::Module module;
  return &module;
}
