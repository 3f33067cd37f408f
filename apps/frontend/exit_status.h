// The exit statuses of the front ends: tessaro, nbcal and calrec give the same number for the
// same kind of ending, so a script reads them alike.
#pragma once

namespace kv {

inline constexpr int kExitOk = 0;
// Something could not be opened, read or written (the module, a scenario, the records, a file,
// the gauge), output was lost, or the gauge was left in calibration mode; the reason is on
// standard error.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;              // the command line is wrong: nothing was run
inline constexpr int kExitVerifyFailed = 3;       // nbcal: every step ran, and a verify step failed
// nbcal: every step ran, and a calibration's last attempt failed or a step line ended in error.
inline constexpr int kExitCalibrationFailed = 4;
// A run ended by signal N exits with 128 + N.
inline constexpr int ExitStatusOfSignal(int signal) { return 128 + signal; }

}  // namespace kv
