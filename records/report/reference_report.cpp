// Figures by reference instrument.
#include "records/report/reference_report.h"

#include <algorithm>
#include <unordered_map>

#include "control/panel.h"
#include "dataflash/parameter_table.h"
#include "formats/escaped_text.h"
#include "records/model/constants.h"

namespace kv::records {

namespace {

// The actual value box each constant is calibrated from, and the check box that selects it in a
// voltage/temperature calibration; the offsets of the current calibrations have none.
struct Feed {
  std::size_t constant;
  std::string_view box;
  std::string_view check;  // "" when the calibration always uses the box
};
// Each constant is listed once. A constant absent from this table is left out of the reference
// report.
constexpr Feed kFeeds[] = {
    {param::kCcSenseResistorGain, ctl::kActualCurrent, ""},
    {param::kCapacityGain, ctl::kActualCurrent, ""},
    {param::kPackVoltageOffset, ctl::kActualVoltage, ctl::kChkVoltage},
    {param::kInternalTemperatureOffset, ctl::kActualTemp0, ctl::kChkTemp0},
    {param::kExternalTemperatureOffset, ctl::kActualTemp1, ctl::kChkTemp1},
};

// Linear search over the table. It returns nullptr for a constant that has no feed, such as the
// offsets of the current calibrations.
const Feed* FeedOf(std::size_t constant) {
  for (const Feed& feed : kFeeds) {
    if (feed.constant == constant) return &feed;
  }
  return nullptr;
}

// The value of the entry's first input with this name, or nullptr when the entry has none.
const std::string* InputOf(const Entry& entry, std::string_view name) {
  for (const NamedText& input : entry.inputs) {
    if (input.name == name) return &input.value;
  }
  return nullptr;
}

// One reference's values while the records go by.
struct ReferenceValues {
  YieldCounts counts;
  std::array<std::vector<double>, kConstantCount> values;
  std::array<std::vector<std::size_t>, kConstantCount> stations;
};

}  // namespace

// Any source not starting with "measured " counts as typed. A measured source without a serial is
// named by vendor and model instead.
std::string ReferenceOf(std::string_view source) {
  if (!source.starts_with("measured ")) return "typed";
  std::string serial = QuotedField(source, "serial");
  if (!serial.empty()) return serial;
  return QuotedField(source, "vendor") + " " + QuotedField(source, "model");
}

Report BuildReferenceReport(RecordStore& store, const Filter& filter, const Limits& limits) {
  // The ordinary ungrouped report supplies the "all" group and the drift; the reference groups are
  // appended after it.
  Report report = BuildReport(store, filter, GroupBy::None, limits);
  report.by = GroupBy::Reference;
  std::map<std::string, ReferenceValues, std::less<>> references;
  std::unordered_map<std::string, std::size_t> stationIndex;
  store.ForEachRecord(filter, [&](const Record& record) {
    // Station ordinals are given by first appearance in this pass, separately from those
    // BuildReport assigned.
    const auto [station, added] = stationIndex.try_emplace(record.meta.station, stationIndex.size());
    std::vector<std::string> used;  // the references this record's calibrations used
    for (const Entry& entry : record.entries) {
      // Only entries that finished and carry an as-left row supply constant values.
      if (entry.result != EntryResult::Done || !entry.asLeft) continue;
      for (const std::size_t constant : AdjustedConstants(entry.kind)) {
        const Feed* feed = FeedOf(constant);
        if (feed == nullptr) continue;
        const std::string* checked = feed->check.empty() ? nullptr : InputOf(entry, feed->check);
        // When the calibration has a check box, a missing box or "0" means it did not use the
        // actual value box, so no reference applies.
        if (!feed->check.empty() && (checked == nullptr || *checked == "0")) continue;
        const std::string* source = InputOf(entry, "source " + std::string(feed->box));
        // An entry with no source input for the box counts as typed.
        const std::string reference = ReferenceOf(source != nullptr ? *source : "typed");
        ReferenceValues& values = references[reference];
        values.values[constant].push_back(ConstantValue(*entry.asLeft, constant));
        values.stations[constant].push_back(station->second);
        // A record is listed once per reference, however many of its constants came from that
        // reference.
        if (std::find(used.begin(), used.end(), reference) == used.end()) used.push_back(reference);
      }
    }
    // Each record's yield counts in every reference group it used. A record that used none appears
    // in no reference group.
    for (const auto& reference : used) references[reference].counts.Add(FactsOf(record));
  });
  // std::map yields the groups in name order, with "typed" sorted among the serial numbers.
  for (auto& [reference, values] : references) {
    Group group;
    group.key = reference;
    static_cast<YieldCounts&>(group) = values.counts;
    for (std::size_t i = 0; i < kConstantCount; ++i) {
      if (values.values[i].empty()) continue;
      // FiguresOf joins stations in ordinal order, and the figure carries no record ordinals.
      group.figures.push_back(FiguresOf(ConstantNames()[i], false, values.values[i], values.stations[i], limits));
    }
    report.groups.push_back(std::move(group));
  }
  return report;
}

}  // namespace kv::records
