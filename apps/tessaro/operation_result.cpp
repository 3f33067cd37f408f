// How one operation with the gauge ended.
#include "operation_result.h"

namespace kv {

std::string_view ResultText(OperationResult result) {
  switch (result) {
    case OperationResult::Done: return "done";
    case OperationResult::Refused: return "refused";
    case OperationResult::Failed: return "failed";
    case OperationResult::VerifyFailed: return "verify failed";
  }
  // Reached only for a value outside the four enumerators, which is reported as failed.
  return "failed";
}

// The order of the tests decides overlaps: a calibration whose done mark shows is Done even if a
// verify message or failed transfer was seen, and a verify message outranks a written row;
// otherwise a critical box outranks any other box.
OperationResult JudgeOperation(const OperationFacts& facts) {
  if (facts.calibration) {
    if (facts.doneMark) return OperationResult::Done;
    if (facts.verifyMessage) return OperationResult::VerifyFailed;
    if (facts.rowWritten || facts.transferFailed) return OperationResult::Failed;
    return OperationResult::Refused;
  }
  if (facts.transferFailed || facts.criticalMessage) return OperationResult::Failed;
  if (facts.messageShown) return OperationResult::Refused;
  return OperationResult::Done;
}

}  // namespace kv
