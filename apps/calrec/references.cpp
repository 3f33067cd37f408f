// The register's commands.
#include "references.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "records/model/record.h"
#include "records/station/reference_register.h"

namespace kv::calrec {

namespace {

std::string ReferenceLine(const records::Reference& r) {
  std::string line = r.serial + " due " + r.due;
  if (r.uncertainty) {
    char text[32];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, *r.uncertainty);
    line += " uncertainty " + std::string(text, ec == std::errc{} ? end : text) + " " + r.unit;
  }
  return line;
}

}  // namespace

int RunRefs(const RefsRequest& request, std::ostream& out, std::ostream& err) {
  if (request.action == "list") {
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
  records::Reference reference;
  reference.serial = request.serial;
  reference.due = request.due;
  if (request.due.size() != 10 || !records::ParseTime(request.due)) {
    throw std::invalid_argument("refs add: --due YYYY-MM-DD is needed, got '" + request.due + "'");
  }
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
  records::AddReference(request.recordsPath, reference);
  out << ReferenceLine(reference) << "\n";
  return 0;
}

}  // namespace kv::calrec
