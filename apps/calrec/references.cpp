// The register's commands.
#include "references.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "date_argument.h"
#include "records/model/record.h"
#include "records/station/reference_register.h"

namespace kv::calrec {

namespace {

// The number is written in to_chars' shortest form, e.g. serial R12, due 2028-01-31, 0.05 V gives
// "R12 due 2028-01-31 uncertainty 0.05 V"; if to_chars fails, the number comes out empty.
std::string ReferenceLine(const records::Reference& r) {
  std::string line = r.serial + " due " + r.due;
  if (r.uncertainty) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, *r.uncertainty);
    line += " uncertainty " + std::string(text, ec == std::errc{} ? end : text) + " " + r.unit;
  }
  return line;
}

// A due date already past is kept as given (a register may record an instrument away for
// calibration), but every value it measures is refused until the date is renewed: said at once.
void WarnOfPastDue(const records::Reference& reference, std::ostream& err) {
  const std::string today = records::TodayUtc();
  // A due date equal to today is not warned of.
  if (reference.due >= today) return;  // YYYY-MM-DD compares as text in date order
  err << "calrec: warning: refs add: " << reference.serial << " was due on " << reference.due
      << ", before today (" << today << "): a calibration from its readings is refused until its due date is renewed"
      << std::endl;
}

}  // namespace

int RunRefs(const RefsRequest& request, std::ostream& out, std::ostream& err) {
  if (request.action == "list") {
    // list takes no serial; every other action needs one, checked next.
    if (!request.serial.empty()) throw std::invalid_argument("refs list takes no serial number");
    for (const auto& r : records::ListReferences(request.recordsPath)) out << ReferenceLine(r) << "\n";
    return 0;
  }
  if (request.serial.empty()) throw std::invalid_argument("refs " + request.action + ": the instrument's serial number is needed");
  if (request.action == "remove") {
    if (records::RemoveReference(request.recordsPath, request.serial)) return 0;
    err << "calrec: refs remove: no reference " << request.serial << " in the register" << std::endl;
    return 1;
  }
  // The due date is checked after the reference is filled but before anything is stored, so a
  // missing or malformed date writes nothing.
  records::Reference reference;
  reference.serial = request.serial;
  reference.due = request.due;
  if (request.due.empty()) throw std::invalid_argument("refs add: --due YYYY-MM-DD is needed");
  if (const std::string problem = DateProblem("refs add: --due", request.due, /*dayOnly=*/true); !problem.empty()) {
    throw std::invalid_argument(problem);
  }
  // Exactly two words are needed, and from_chars must consume all of the first, giving a finite
  // number from 0 up. "0.5 mV" is taken; "-1 V", "inf V", "0.5x V" and a lone "0.5" are refused.
  if (!request.uncertainty.empty()) {
    const std::string& value = request.uncertainty.front();
    double number = 0.0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    if (request.uncertainty.size() != 2 || value.empty() || ec != std::errc{} || end != value.data() + value.size() ||
        !std::isfinite(number) || number < 0.0) {
      throw std::invalid_argument("refs add: --uncertainty VALUE UNIT (VALUE a number from 0 up)");
    }
    reference.uncertainty = number;
    reference.unit = request.uncertainty.back();
  }
  // The reference is stored and echoed before the past-due warning, so a past date is still kept,
  // and the status stays 0.
  records::AddReference(request.recordsPath, reference);
  out << ReferenceLine(reference) << "\n";
  WarnOfPastDue(reference, err);
  return 0;
}

}  // namespace kv::calrec
