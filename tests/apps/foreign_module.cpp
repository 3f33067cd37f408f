// A module with the control's entry point but not its interface: built with KV_FOREIGN_IID as the
// id it offers, or without one for a module that offers no id at all.
namespace kv {
class ControlModule;
}  // namespace kv

#ifdef KV_FOREIGN_IID
extern "C" __attribute__((visibility("default"))) const char* kv61730cal_control_module_iid() {
  return KV_FOREIGN_IID;
}
#endif

// Never called: the loader refuses the module before.
extern "C" __attribute__((visibility("default"))) kv::ControlModule* kv61730cal_control_module() {
  return nullptr;
}
