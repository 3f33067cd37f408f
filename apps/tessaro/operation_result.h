// How one operation with the gauge ended, as the Log dock, the status bar and the chart say it.
#pragma once

#include <string_view>

namespace kv {

enum class OperationResult { Done, Refused, Failed, VerifyFailed };

// "done", "refused", "failed", "verify failed".
std::string_view ResultText(OperationResult result);

// What the window saw of the operation from its click to its end.
struct OperationFacts {
  bool calibration = false;
  bool doneMark = false;          // a calibration's done mark shows at its end
  bool rowWritten = false;        // a data-flash row was written to the gauge
  bool transferFailed = false;    // some transfer with the gauge failed
  bool verifyMessage = false;     // a message said a written row failed its verification
  bool criticalMessage = false;   // a message box with the stop icon was shown
  bool messageShown = false;      // any message box was shown
};

// A calibration is done when its mark shows; a written row that reads back otherwise failed
// its verification; a row written or a transfer that failed is a failure; anything else the
// control turned down before it changed the gauge (a check of the inputs, continuous updates
// on, another operation running). A start-up or a reading failed when a transfer failed or the
// control reported an error, refused when it only said why it would not run.
OperationResult JudgeOperation(const OperationFacts& facts);

}  // namespace kv
