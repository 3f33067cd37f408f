// A definition library that lacks LoadCfgFile and UnloadCfgFile, to prove the control copes.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) void ShowErrorMsgs(std::int32_t) {}
