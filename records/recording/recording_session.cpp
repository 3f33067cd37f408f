// The recording session and its host-link watch.
#include "records/recording/recording_session.h"

#include <algorithm>

#include "control/operations.h"
#include "control/panel.h"
#include "formats/number_formats.h"
#include "formats/number_text.h"
#include "gauge/cal_mode.h"
#include "gauge/host_ops.h"
#include "records/model/outcome_rule.h"
#include "records/backend/open_record_store.h"

namespace kv::records {

namespace {

// The panel values an entry keeps, per kind: the operator's inputs and the measured values, as
// the control's table of operations names them.
struct PanelFields {
  // Views of the name lists in the control's table of operations.
  std::span<const std::string_view> inputs;
  std::span<const std::string_view> measured;
};

// Matches the kind by its name. A kind with no row gives empty spans, so the entry keeps no panel
// values.
PanelFields FieldsOf(EntryKind kind) {
  for (const OperationRow& row : Operations()) {
    if (row.entryKind == Name(kind)) return {row.inputs, row.measured};
  }
  return {};  // a restore
}

std::vector<NamedText> PanelValues(const ControlInstance& control, std::span<const std::string_view> names) {
  std::vector<NamedText> out;
  for (const auto name : names) {
    const Control* c = control.FindControl(name);
    // Names with no control on the panel are skipped.
    if (c == nullptr) continue;
    // A record holds numbers in the C form, whatever locale the panel shows them in.
    out.push_back({std::string(name), c->kind == ControlKind::CheckBox ? std::to_string(c->value) : CNumberText(c->text)});
  }
  return out;
}

// Copies at most the row's size. Row{} zero-fills, so a short input leaves the rest zero and a
// longer one is cut.
Row ToRow(std::span<const std::uint8_t> bytes) {
  Row row{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), row.size()), row.begin());
  return row;
}

// Forwards every call and tells the session of each transfer's code and of a current read.
class RecordingLink final : public HostLink {
 public:
  // Holds the session weakly. The link can outlive the session and then only forwards.
  RecordingLink(std::shared_ptr<HostLink> inner, std::weak_ptr<RecordingSession> session)
      : inner_(std::move(inner)), session_(std::move(session)) {}

  HostCode ReadSMBusWord_(std::int16_t command, std::int16_t& word, std::int16_t& targetAddress) override {
    const HostCode rc = inner_->ReadSMBusWord_(command, word, targetAddress);
    // Only successful reads count. A current read passes its word as milliamperes; a voltage read
    // only notes the time.
    if (auto s = session_.lock(); s && rc == 0) {
      if (command == cmd::kCurrent) s->CurrentRead(word);
      if (command == cmd::kVoltage) s->VoltageRead();
    }
    // Every transfer's code reaches Transfer, whether it succeeded or not.
    return Note(rc);
  }
  HostCode WriteSMBusWord_(std::int16_t command, std::int16_t word, std::int16_t& targetAddress) override {
    return Note(inner_->WriteSMBusWord_(command, word, targetAddress));
  }
  HostCode ReadSMBusBlock_(std::int16_t command, std::span<std::uint8_t> bytes, std::int16_t& length,
                           std::int16_t& targetAddress) override {
    const HostCode rc = inner_->ReadSMBusBlock_(command, bytes, length, targetAddress);
    // A raw block counts only if it succeeded, its length and buffer both reach byte 3, and its
    // type byte names a calibration or offset block.
    if (command == cmd::kRawBlock && rc == 0 && length > static_cast<std::int16_t>(kRawValueHigh) &&
        bytes.size() > kRawValueHigh &&
        (bytes[kRawBlockTypeByte] == kRawCalibrationBlock || bytes[kRawBlockTypeByte] == kRawOffsetBlock)) {
      // The raw block carries its value low byte first.
      if (auto s = session_.lock()) s->RawRead(JoinWord(bytes[kRawValueHigh], bytes[kRawValueHigh - 1]));
    }
    return Note(rc);
  }
  HostCode WriteSMBusBlock(std::int16_t command, std::span<const std::uint8_t> bytes, std::int16_t length,
                           std::int16_t& targetAddress) override {
    return Note(inner_->WriteSMBusBlock(command, bytes, length, targetAddress));
  }
  // Error checks are forwarded without telling the session.
  HostCode CheckForError() override { return inner_->CheckForError(); }

 private:
  static constexpr std::size_t kRawValueHigh = 3;  // bytes 2 and 3 of a raw block: its signed value

  HostCode Note(HostCode rc) {
    if (auto s = session_.lock()) s->Transfer(rc);
    return rc;
  }

  std::shared_ptr<HostLink> inner_;
  std::weak_ptr<RecordingSession> session_;
};

// What the control announces of row 0, passed to the session while it lives.
class SessionRowWatch final : public RowWatch {
 public:
  explicit SessionRowWatch(std::weak_ptr<RecordingSession> session) : session_(std::move(session)) {}
  // Row 0 as read goes to RowFound, and as read back after a write to RowLeft.
  void RowRead(std::span<const std::uint8_t> row) override {
    if (auto s = session_.lock()) s->RowFound(row);
  }
  // With no session the write proceeds. Otherwise the session decides, and it answers false when a
  // store write has failed.
  bool RowAboutToBeWritten(std::span<const std::uint8_t>) override {
    auto s = session_.lock();
    return !s || s->RowWriting();
  }
  void RowReadBack(std::span<const std::uint8_t> row) override {
    if (auto s = session_.lock()) s->RowLeft(row);
  }

 private:
  std::weak_ptr<RecordingSession> session_;
};

}  // namespace

// An empty view when no operation row has this kind.
std::string_view DoneMarkOf(EntryKind kind) {
  for (const OperationRow& row : Operations()) {
    if (row.entryKind == Name(kind)) return row.doneMark;
  }
  return {};
}

// The queue is built from the member store_, which already holds the moved pointer, not from the
// emptied parameter.
RecordingSession::RecordingSession(std::shared_ptr<RecordStore> store, const RecordMeta& meta)
    : store_(std::move(store)), queue_(std::make_unique<CommitQueue>(store_)), meta_(meta) {}

void RecordingSession::Post(std::function<void(RecordStore&)> write) { queue_->Post(std::move(write)); }

// Posted like a write that ignores the store, so done runs when the queue reaches it.
void RecordingSession::AfterWrites(std::function<void()> done) {
  Post([done = std::move(done)](RecordStore&) { done(); });
}

std::string RecordingSession::failure() const { return queue_->failure(); }

// An empty path opens the default records location for writing.
std::shared_ptr<RecordingSession> RecordingSession::Open(const std::string& path, const RecordMeta& meta) {
  return Begin(OpenRecordStore(path.empty() ? DefaultRecordsPath() : path, OpenMode::Write), meta);
}

// Created with make_shared because WrapLink and RowWatcher use weak_from_this, which needs the
// session to be shared-owned.
std::shared_ptr<RecordingSession> RecordingSession::Begin(std::shared_ptr<RecordStore> store, const RecordMeta& meta) {
  auto session = std::make_shared<RecordingSession>(std::move(store), meta);
  session->BeginRecord();
  return session;
}

// Starts a new record with a fresh id. Its outcome stays Interrupted until Close decides, and the
// run flags are reset.
void RecordingSession::BeginRecord() {
  record_ = Record{};
  record_.id = NewRecordId();
  record_.started = Now();
  record_.meta = meta_;
  record_.outcome = Outcome::Interrupted;
  closed_ = false;
  entryOpen_ = false;
  gaugeAnswered_ = false;
  anyTransfer_ = false;
  leftInCalibrationMode_ = false;
  stepFailed_ = false;
  // Stored before anything reaches the gauge, so that a run that ends at any transfer
  // leaves it.
  Post([head = record_](RecordStore& store) { store.CreateRecord(head); });
  // Drained at once, so the head is stored before this returns. A store failure is thrown as
  // StoreError.
  queue_->Drain();
  if (auto why = failure(); !why.empty()) throw StoreError(why);
}

std::shared_ptr<HostLink> RecordingSession::WrapLink(std::shared_ptr<HostLink> gauge) {
  return std::make_shared<RecordingLink>(std::move(gauge), weak_from_this());
}

std::shared_ptr<RowWatch> RecordingSession::RowWatcher() { return std::make_shared<SessionRowWatch>(weak_from_this()); }

// The identity is taken from four of the control's context fields.
void RecordingSession::StartedUp(const ControlInstance& control) {
  const std::vector<ContextField> c = control.ContextFields();
  SetIdentity({ContextText(c, "devicePiece"), ContextText(c, "firmwarePiece"), ContextText(c, "buildPiece"),
               ContextText(c, "versionPiece")});
}

void RecordingSession::SetIdentity(const Identity& identity) {
  // Posts only on a change, so repeated start-ups with the same gauge write nothing.
  if (identity == record_.identity) return;
  record_.identity = identity;
  Post([id = record_.id, identity](RecordStore& store) { store.UpdateIdentity(id, identity); });
}

bool RecordingSession::Click(ControlInstance& control, std::string_view button,
                             const std::function<void()>& beforeEnd) {
  const Control* c = control.FindControl(button);
  // The calibration path is taken only for a button with an entry kind that the panel would run:
  // present, enabled, a button, the control idle and no entry open.
  const bool starts = KindOfButton(button) && c != nullptr && c->enabled && c->kind == ControlKind::Button &&
                      !control.Busy() && !entryOpen_;
  if (!starts) {
    const bool taken = control.Click(button);
    // On both paths beforeEnd runs after the click. On the calibration path it runs before the
    // entry closes.
    if (beforeEnd) beforeEnd();
    return taken;
  }
  // Records the panel before the click, so the entry keeps the inputs and measured values as they
  // stood when pressed.
  CalibrationClicked(button, control);
  const bool taken = control.Click(button);
  if (beforeEnd) beforeEnd();
  CalibrationEnded(control);
  return taken;
}

void RecordingSession::CalibrationClicked(std::string_view button, const ControlInstance& control) {
  const auto kind = KindOfButton(button);
  if (!kind) return;
  const PanelFields fields = FieldsOf(*kind);
  std::vector<NamedText> inputs = PanelValues(control, fields.inputs);
  // For each of the four actual boxes among the kind's inputs, adds "source <box>" with the source
  // set for it, or "typed".
  for (const auto box : fields.inputs) {
    if (box != ctl::kActualVoltage && box != ctl::kActualTemp0 && box != ctl::kActualTemp1 && box != ctl::kActualCurrent) {
      continue;
    }
    const auto source = actualSources_.find(box);
    inputs.push_back({"source " + std::string(box), source != actualSources_.end() ? source->second : "typed"});
  }
  std::vector<NamedText> measured = PanelValues(control, fields.measured);
  // The panel's measured values come from its latest reading: the entry keeps when that was.
  const TimePoint readAt = *kind == EntryKind::PackCurrent ? currentReadAt_ : valuesReadAt_;
  if (!measured.empty() && readAt != 0) measured.push_back({std::string(kReadAt), FormatTime(readAt)});
  BeginEntry(*kind, std::move(inputs), std::move(measured));
}

// "typed" is the default, so it is kept by having no map entry.
void RecordingSession::SetActualSource(std::string_view box, std::string source) {
  if (source == "typed") {
    if (const auto found = actualSources_.find(box); found != actualSources_.end()) actualSources_.erase(found);
    return;
  }
  actualSources_.insert_or_assign(std::string(box), std::move(source));
}

void RecordingSession::CalibrationEnded(const ControlInstance& control) {
  Entry* entry = Running();
  if (entry == nullptr) return;
  // Done only when the kind's done mark is visible after the click. Otherwise EndEntry works out
  // the result.
  const Control* mark = control.FindControl(DoneMarkOf(entry->kind));
  if (mark != nullptr && mark->visible) {
    EndEntry(EntryResult::Done);
  } else {
    EndEntry(std::nullopt);
  }
}

void RecordingSession::BeginEntry(EntryKind kind, std::vector<NamedText> inputs, std::vector<NamedText> measured) {
  // An entry still open is ended first, with a result worked out from its flags.
  if (entryOpen_) EndEntry(std::nullopt);
  Entry entry;
  // 1-based: the third entry gets seq 3.
  entry.seq = static_cast<int>(record_.entries.size()) + 1;
  entry.kind = kind;
  entry.started = Now();
  entry.inputs = std::move(inputs);
  entry.measured = std::move(measured);
  // Interrupted until EndEntry sets a result, so a run that stops mid-entry leaves it stored that
  // way.
  entry.result = EntryResult::Interrupted;
  record_.entries.push_back(std::move(entry));
  entryOpen_ = true;
  rowWritten_ = false;
  transferFailed_ = false;
  currentTaken_ = false;
  // Saved at once, so the entry is stored before any transfer it causes.
  SaveEntry();
}

void RecordingSession::EndEntry(std::optional<EntryResult> result) {
  Entry* entry = Running();
  if (entry == nullptr) return;
  entry->ended = Now();
  // With no result given: a row was written or a transfer failed gives Failed, and neither gives
  // Refused.
  entry->result = result ? *result : (rowWritten_ || transferFailed_) ? EntryResult::Failed : EntryResult::Refused;
  entryOpen_ = false;
  // A copy is posted, because record_ keeps changing while the queue works.
  Post([id = record_.id, e = *entry](RecordStore& store) { store.SaveEntry(id, e); });
}

// The open entry is always the last one.
Entry* RecordingSession::Running() { return entryOpen_ ? &record_.entries.back() : nullptr; }

void RecordingSession::SaveEntry() {
  Post([id = record_.id, e = record_.entries.back()](RecordStore& store) { store.SaveEntry(id, e); });
  // dirty_ marks changes to the open entry that have not been posted yet.
  dirty_ = false;
}

void RecordingSession::MessageShown(std::string_view text, std::string_view title, MessageIcon icon) {
  Entry* entry = Running();
  if (entry == nullptr) return;
  entry->messages.push_back(
      {std::string(title), icon == MessageIcon::Critical ? "critical" : "none", std::string(text)});
  // Not posted here. The message goes out with the next SaveEntry, RowWriting or EndEntry.
  dirty_ = true;
}

void RecordingSession::Verified(Measurement measurement) {
  // 1-based, in the order of verification.
  measurement.seq = static_cast<int>(record_.measurements.size()) + 1;
  record_.measurements.push_back(measurement);
  Post([id = record_.id, measurement](RecordStore& store) { store.SaveMeasurement(id, measurement); });
}

Outcome RecordingSession::Close(std::optional<Outcome> outcome) {
  // A second Close returns the first outcome and writes nothing.
  if (closed_) return record_.outcome;
  if (entryOpen_) EndEntry(std::nullopt);
  if (!outcome) {
    // Error comes first: transfers that never got an answer, the gauge left in calibration mode,
    // or the load possibly on. Then Fail for a failed step, and otherwise JudgeRun decides.
    if ((anyTransfer_ && !gaugeAnswered_) || leftInCalibrationMode_ || loadMayBeOn_) {
      outcome = Outcome::Error;
    } else if (stepFailed_) {
      outcome = Outcome::Fail;
    } else {
      outcome = JudgeRun(record_.entries, record_.measurements);
    }
  }
  record_.outcome = *outcome;
  record_.ended = Now();
  Post([id = record_.id, outcome = record_.outcome, ended = record_.ended](RecordStore& store) {
    store.CloseRecord(id, outcome, ended);
  });
  closed_ = true;
  // Drained so the closing is stored before this returns. A failure of any queued write throws
  // here.
  queue_->Drain();
  if (auto why = failure(); !why.empty()) throw StoreError(why);
  return record_.outcome;
}

void RecordingSession::Restart() {
  // Closes the current record, working out its outcome, then begins a new one with a new id.
  Close();
  BeginRecord();
}

void RecordingSession::RowFound(std::span<const std::uint8_t> bytes) {
  Entry* entry = Running();
  // Once written, a row read is no longer what the entry found.
  if (entry == nullptr || rowWritten_) return;
  const Row row = ToRow(bytes);
  // Saved only when the row differs from the one kept.
  if (entry->asFound != row) {
    entry->asFound = row;
    SaveEntry();
  }
}

bool RecordingSession::RowWriting() {
  Entry* entry = Running();
  if (entry == nullptr) return true;
  // The entry with its as-found is on disk before the row goes to the gauge (posted when the
  // row was read; again only when something has changed since).
  if (dirty_) SaveEntry();
  queue_->Drain();
  // Refusing leaves rowWritten_ false, so a row read later is still taken as found.
  if (!failure().empty()) return false;
  rowWritten_ = true;
  return true;
}

void RecordingSession::RowLeft(std::span<const std::uint8_t> bytes) {
  Entry* entry = Running();
  // Not saved here; EndEntry's copy of the entry carries it.
  if (entry != nullptr) entry->asLeft = ToRow(bytes);  // what the gauge holds now
}

void RecordingSession::CurrentRead(std::int16_t milliamperes) {
  Entry* entry = Running();
  // Outside a pack current entry, or after its first reading, a current read only notes the time.
  if (entry == nullptr || entry->kind != EntryKind::PackCurrent || currentTaken_) {
    currentReadAt_ = Now();  // a reading's current, which the panel shows
    return;
  }
  // The pack current calibration reads the current first and computes with it: that, not the
  // panel's older reading, is what it measured.
  currentTaken_ = true;
  // Stored under the measured-current name in milliamperes: a word of 1500 is kept as "1500".
  Measured(*entry, ctl::kMeasCurrent, std::to_string(milliamperes));
}

void RecordingSession::VoltageRead() { valuesReadAt_ = Now(); }

void RecordingSession::RawRead(std::int16_t raw) {
  Entry* entry = Running();
  // Only the two offset kinds take raw values.
  if (entry == nullptr || (entry->kind != EntryKind::CcOffset && entry->kind != EntryKind::BoardOffset)) return;
  // The offsets compute with the last raw block read before the calibration row: once row 0 has
  // been read, a raw block is the gauge leaving raw output or a reading after the calibration.
  if (entry->asFound) return;
  // Each raw read before row 0 replaces the last, so the value kept is the latest before the row
  // was read.
  Measured(*entry, kRawCounter, std::to_string(raw));
}

// Replaces the value of the same name or appends it, updates the read time the same way, and marks
// the entry for saving.
void RecordingSession::Measured(Entry& entry, std::string_view name, std::string value) {
  auto set = [&entry](std::string_view key, std::string text) {
    const auto found = std::find_if(entry.measured.begin(), entry.measured.end(),
                                    [key](const NamedText& m) { return m.name == key; });
    if (found != entry.measured.end()) {
      found->value = std::move(text);
    } else {
      entry.measured.push_back({std::string(key), std::move(text)});
    }
  };
  set(name, std::move(value));
  set(kReadAt, FormatTime(Now()));
  dirty_ = true;
}

void RecordingSession::Transfer(HostCode code) {
  anyTransfer_ = true;
  // Any successful transfer counts as the gauge answering. A failure marks the entry only while
  // one is open.
  if (code == 0) {
    gaugeAnswered_ = true;
  } else if (entryOpen_) {
    transferFailed_ = true;
  }
}

void MessageTap::Show(std::string_view text, std::string_view title, MessageIcon icon) {
  // Recorded in the session first, then passed on. Without a session the message is only passed
  // on.
  if (session_) session_->MessageShown(text, title, icon);
  inner_.Show(text, title, icon);
}

// "record <id> <outcome>", using the outcome as it stands.
std::string RecordLine(const RecordingSession& session) {
  return "record " + session.id() + " " + std::string(Name(session.record().outcome));
}

}  // namespace kv::records
