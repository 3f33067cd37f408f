// Finding a record by its id or a unique beginning of it.
#include "record_lookup.h"

namespace kv::calrec {

// An exact id is tried first, and a beginning is searched only from kShortestIdPrefix characters
// up. Asking for kShown + 1 ids separates exactly five from more: with seven matches, five are
// named followed by " and more".
FoundRecord FindRecordById(records::RecordStore& store, const std::string& text) {
  FoundRecord found;
  found.record = store.Load(text);
  if (found.record) return found;
  if (text.size() >= kShortestIdPrefix) {
    constexpr int kShown = 5;
    const auto ids = store.IdsStartingWith(text, kShown + 1);
    // A single match that then fails to load falls through to "no record".
    if (ids.size() == 1) {
      found.record = store.Load(ids.front());
      if (found.record) return found;
    } else if (ids.size() > 1) {
      found.why = "id '" + text + "' is ambiguous: it begins ";
      for (std::size_t i = 0; i < ids.size() && i < static_cast<std::size_t>(kShown); ++i) {
        found.why += (i > 0 ? ", " : "") + ids[i];
      }
      if (ids.size() > static_cast<std::size_t>(kShown)) found.why += " and more";
      found.why += "; give more of it";
      return found;
    }
  }
  found.why = "no record " + text + " in " + store.Location();
  return found;
}

// The DUT search asks List for one record and takes the first, the newest as the header describes.
FoundRecord FindRecordByIdOrDut(records::RecordStore& store, const std::string& text, const std::string& location) {
  FoundRecord found;
  found.record = store.Load(text);
  if (!found.record) {
    records::Filter byDut;
    byDut.dut = text;
    byDut.limit = 1;
    const auto newest = store.List(byDut);
    if (!newest.empty()) found.record = store.Load(newest.front().id);
  }
  if (found.record) return found;
  found = FindRecordById(store, text);
  // An ambiguity reason from the id search is kept; any other reason is replaced by one that names
  // `location`.
  if (!found.record && found.why.find("ambiguous") == std::string::npos) {
    found.why = "no record with id or dut '" + text + "' in " + location;
  }
  return found;
}

}  // namespace kv::calrec
