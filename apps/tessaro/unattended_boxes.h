// Message boxes with nobody there to answer them (a screenshot run, a close that waits).
#pragma once

namespace kv {

// The message box open, if any, written to standard error (a line for each line of its text)
// and closed with OK (or rejected when it has no OK).
void CloseUnattendedBox();

}  // namespace kv
