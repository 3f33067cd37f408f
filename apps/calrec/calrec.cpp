// calrec's commands.
#include "calrec.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "certificate.h"
#include "date_argument.h"
#include "formats/escaped_text.h"
#include "formats/utf8_text.h"
#include "help_formatter.h"
#include "kv_version.h"
#include "line_database.h"
#include "record_lookup.h"
#include "records/station/writer_lock.h"
#include "records/model/record_store.h"
#include "records/report/report.h"
#include "records/backend/open_record_store.h"
#include "records/readout/listing.h"
#include "references.h"
#include "restore.h"
#include "run_names.h"
#include "usage_message.h"

namespace kv::calrec {

using namespace kv::records;

namespace {

// Usage errors have a type of their own so RunCalrec can map them to kExitUsage and every other
// exception to kExitFailure. It derives from runtime_error, so that handler has to come before the
// std::exception one.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The filter options every query command takes, as typed.
struct FilterText {
  // These hold the text as typed. Whether an option was given is judged by command.count, not by
  // emptiness, so "--dut ''" counts as given.
  std::string dut, station, operator_, since, until, outcome;
  int limit = 0;
};

// Only callers that pass withLimit true add --limit. ToFilter therefore looks the option up with
// get_option_no_throw before counting it, because CLI11's count by name throws for an option a
// command lacks.
void AddFilters(CLI::App& command, FilterText& f, bool withLimit) {
  const std::string group = "Filters";
  command.add_option("--dut", f.dut, "only the records of this pack (serial number or barcode)")
      ->type_name("TEXT")->group(group);
  command.add_option("--station", f.station, "only the records of this test station")->type_name("TEXT")->group(group);
  command.add_option("--operator", f.operator_, "only the records of this operator")->type_name("TEXT")->group(group);
  command.add_option("--since", f.since,
                     "only runs started at or after DATE: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS[.mmm]][Z], UTC")
      ->type_name("DATE")->group(group);
  command.add_option("--until", f.until, "only runs started before DATE; a day given alone is included")
      ->type_name("DATE")->group(group);
  command.add_option("--outcome", f.outcome, "only runs with this outcome: pass, fail, none, error or interrupted")
      ->type_name("OUTCOME")->group(group);
  if (withLimit) command.add_option("--limit", f.limit, "at most N records")->type_name("N")->group(group);
}

// One day in milliseconds, 86,400,000. It is added to a day-only --until so that the whole day is
// included.
constexpr TimePoint kDayMs = 24LL * 3600 * 1000;

// Texts that name packs, stations and operators keep the rule the front ends record them by.
void RequireName(CLI::App& command, const char* option, const std::string& text) {
  // An option that was not given is not judged, so the empty defaults never reach RunNameProblem.
  if (command.count(option) == 0) return;
  if (const std::string problem = RunNameProblem(text); !problem.empty()) {
    throw UsageError(std::string(option) + ": " + problem);
  }
}

// What every help ends with: what the records are, and the exit statuses.
constexpr std::string_view kRecordsAndStatus = R"(The records are the station's SQLite database, or the line's database as
postgresql://[USER@]HOST[:PORT]/DB[?sslmode=...] or in libpq's keyword form
("service=line", "host=H dbname=DB"): libpq's conventions, the password from
PGPASSFILE or ~/.pgpass, never on the command line.
'calrec help COMMAND' or 'calrec COMMAND --help' tells more about a command.

Exit status:
  0  done
  1  the database, a record, a file or the gauge failed (the reason is on
     standard error)
  2  usage error)";

// A command's help ends with an example of it, then what every help ends with.
std::string CommandFooter(std::string_view command) {
  // A command missing from this table, such as certificate, gets only the shared text with no
  // example.
  static constexpr std::pair<std::string_view, std::string_view> kExamples[] = {
      {"list", "calrec list --station line1-st3 --since 2026-12-01 --limit 20"},
      {"show", "calrec show PACK-0042"},
      {"export", "calrec export --format csv --since 2026-12-01 > december.csv"},
      {"report", "calrec report --by station --limits /usr/share/kv61730cal/line.limits"},
      {"restore", "calrec restore 5f0c3a1e --dut PACK-0042 --gauge i2c:/dev/i2c-7"},
      {"sync", "calrec sync --upload postgresql://station07@line-db/calrec"},
      {"db", "calrec --records postgresql://postgres@line-db/calrec db migrate"},
      {"refs", "calrec refs add MY53010001 --due 2027-06-30 --uncertainty 0.0035 V"},
      {"help", "calrec help restore"},
  };
  for (const auto& [name, example] : kExamples) {
    // For "show" the footer is "Example:\n  calrec show PACK-0042", then a blank line, then
    // kRecordsAndStatus.
    if (name == command) return "Example:\n  " + std::string(example) + "\n\n" + std::string(kRecordsAndStatus);
  }
  return std::string(kRecordsAndStatus);
}

Filter ToFilter(const FilterText& t, CLI::App& command) {
  // Names are checked first, so a bad --dut is reported before a bad date. Each check throws
  // UsageError and stops at the first problem.
  RequireName(command, "--dut", t.dut);
  RequireName(command, "--station", t.station);
  RequireName(command, "--operator", t.operator_);
  Filter f;
  if (command.count("--dut") > 0) f.dut = t.dut;
  if (command.count("--station") > 0) f.station = t.station;
  if (command.count("--operator") > 0) f.operator_ = t.operator_;
  if (command.count("--since") > 0) {
    f.since = ParseTime(t.since);
    if (!f.since) throw UsageError(DateProblem("--since", t.since, /*dayOnly=*/false));
  }
  if (command.count("--until") > 0) {
    f.until = ParseTime(t.until);
    if (!f.until) throw UsageError(DateProblem("--until", t.until, /*dayOnly=*/false));
    // A 10-character value is a day alone (YYYY-MM-DD). For example, --until 2026-12-01 becomes
    // the start of that day plus kDayMs, so runs started on 1 December fall before the bound.
    if (t.until.size() == 10) *f.until += kDayMs;  // a day given alone is included
  }
  if (command.count("--outcome") > 0) {
    f.outcome = ParseOutcome(t.outcome);
    if (!f.outcome) throw UsageError("--outcome: expected pass, fail, error, interrupted or none, got '" + t.outcome + "'");
  }
  // The existence check comes first because only list declares --limit. Zero and negative values
  // are refused, so f.limit is set only to a positive count.
  if (command.get_option_no_throw("--limit") != nullptr && command.count("--limit") > 0) {
    if (t.limit <= 0) throw UsageError("--limit: a number above 0 is needed");
    f.limit = t.limit;
  }
  return f;
}

// The filter as a page names it: "station=A since=2026-12-01", or "all records".
std::string FilterDescription(const FilterText& t, CLI::App& command) {
  std::string out;
  // Options are listed in this fixed order, not in command-line order. Only options that were
  // given appear.
  for (const auto& [option, value] : {std::pair{"--dut", &t.dut}, {"--station", &t.station}, {"--operator", &t.operator_},
                                      {"--since", &t.since}, {"--until", &t.until}, {"--outcome", &t.outcome}}) {
    // option + 2 skips the "--" of the C string, so "--since" is written as "since=…". The first
    // pair gets no leading space.
    if (command.count(option) > 0) out += (out.empty() ? "" : " ") + std::string(option + 2) + "=" + *value;
  }
  return out.empty() ? "all records" : out;
}

std::string ExecutableFolder() {
  std::error_code ec;
  // Reads the Linux /proc/self/exe link. Any error gives an empty string, not an exception.
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// The commands and options, bound to the values they fill: parsing and every help text come
// from here, so the help lists every command and option there is.
struct Declarations {
  // CLI11 binds each option to the member it fills by reference, so a Declarations must stay where
  // it was built for as long as it parses.
  CLI::App app{"Lists, shows, exports, reports, certifies and restores the calibration records nbcal and tessaro "
               "keep.",
               "calrec"};
  std::string recordsPath;
  bool version = false;
  FilterText listFilter, exportFilter, reportFilter;
  std::string showWhat;
  bool listReceived = false, showReceived = false;
  std::string format;
  std::string by, limitsFile, htmlFile;
  std::string restoreId, gauge, address, appDir, restoreDut;
  bool yes = false;
  std::string uploadUrl, syncAppDir, dbAction, dbLogin, dbStation;
  std::string helpTopic;
  CLI::App* list = nullptr;
  CLI::App* show = nullptr;
  CLI::App* exportCommand = nullptr;
  CLI::App* report = nullptr;
  CLI::App* restore = nullptr;
  CLI::Option* addressOption = nullptr;
  CLI::Option* restoreDutOption = nullptr;
  CLI::App* sync = nullptr;
  CLI::App* db = nullptr;
  CLI::App* help = nullptr;
  CLI::App* refs = nullptr;
  RefsRequest refsRequest;
  CLI::App* certificate = nullptr;
  CertificateRequest certificateRequest;

  Declarations() {
    // Set before the commands are added: each command takes the layout and its own -h, --help.
    cli::UseHelpFormatter(app);
    app.set_help_flag("-h,--help", "print this help and exit");
    app.footer(std::string(kRecordsAndStatus));
    // What the records are in full is the footer's.
    const std::string recordsHelp =
        "the records: the station's SQLite file (default: $XDG_DATA_HOME/kv61730cal/records.sqlite, else "
        "~/.local/share/kv61730cal/records.sqlite), or the line's database (below)";
    app.add_option("--records", recordsPath, recordsHelp)->type_name("PATH");
    app.add_flag("-V,--version", version, "print the version and exit");
    // Zero commands are accepted so that --version and a bare --help parse. ParseArguments then
    // asks for a command itself, and at most one command can be parsed per run.
    app.require_subcommand(0, 1);

    const std::string receivedHelp =
        "also who the line's database received the record from and when: received_by=\"LOGIN\" received=TIME "
        "(- for a record of a station's file)";
    list = app.add_subcommand("list", "one line per record, newest first");
    AddFilters(*list, listFilter, true);
    list->add_flag("--received", listReceived, receivedHelp);

    show = app.add_subcommand("show", "the whole record (the newest for a DUT), constants before and after side by side");
    // CLI11 rejects a show without an ID at parse time, which ParseArguments reports as a usage
    // error.
    show->add_option("ID", showWhat, "a record's id or a unique beginning of it, or a pack's serial number or barcode")
        ->required();
    show->add_flag("--received", showReceived, receivedHelp);

    exportCommand = app.add_subcommand("export", "one row / JSON object per calibration entry (a CSV text starting "
                                                          "with = + - @ gets a leading ')");
    // The option only has to be present here. Its value is checked in ExportCommand.
    exportCommand->add_option("--format", format, "csv or jsonl")->type_name("FORMAT")->required();
    AddFilters(*exportCommand, exportFilter, false);

    report = app.add_subcommand("report",
                                "n, mean, sd, min, max per calibration constant and verify measurement, with "
                                "limits Cpk (short-term sigma), the count outside and Ppk (overall sd); the yield "
                                "per group; the run rules each station breaks (tab-separated)");
    AddFilters(*report, reportFilter, false);
    report->add_option("--by", by,
                       "one group per station, day or operator, or per reference instrument (by serial, "
                       "'typed' for typed values) for the constants calibrated from its readings")->type_name("GROUP");
    report->add_option("--limits", limitsFile,
                       "the limits, one \"NAME = LOW..HIGH\" or \"NAME = VALUE±TOL\" a line (a constant's name as "
                       "in the parameter table, or a measurement: voltage, temp0, temp1, current)")
        ->type_name("FILE");
    report->add_option("--html", htmlFile, "also write a page with control charts and histograms to FILE ('-': the page alone to standard output)")
        ->type_name("FILE");

    restore = app.add_subcommand("restore",
                                 "writes the record's as-found row 0 back to the gauge when it is the pack the "
                                 "record left: the same identity, row 0 as the record left it, and the DUT "
                                 "given; after confirmation");
    restore->add_option("ID", restoreId, "the record's id, or a unique beginning of it")->required();
    // The pointers to --dut and --address are kept so RestoreCommand can ask whether each option
    // was given, apart from its text.
    restoreDutOption = restore->add_option("--dut", restoreDut, "the pack's serial number or barcode: must be the "
                                           "record's DUT")
                           ->type_name("TEXT");
    restore->add_option("--gauge", gauge, "the gauge to write to, needed: sim, sim:FILE or i2c:/dev/i2c-N")
        ->type_name("GAUGE")
        ->required();
    addressOption = restore->add_option("--address", address, "7-bit bus address of a real gauge (default 0x0B)")
                        ->type_name("ADDR");
    restore->add_option("--appdir", appDir,
                        "the application directory with config.ini (default: the folder that holds calrec)")
        ->type_name("DIR");
    restore->add_flag("--yes", yes, "do not ask for confirmation");

    certificate = app.add_subcommand(
        "certificate",
        "one pack's calibration certificate as a PDF (or an HTML page): identity, each calibration as found and "
        "as left, the actual values and their references, the verify measurements with the decision rule, the "
        "outcome and a fingerprint of the record; --check verifies a certificate's fingerprint against the records");
    certificate->add_option("ID", certificateRequest.what,
                            "a record's id or a unique beginning of it, or a pack's serial number or barcode (its "
                            "newest record); with --check FINGERPRINT, the record to check it against");
    certificate->add_option("-o,--output", certificateRequest.output, "write to FILE (default, or '-': standard output)")
        ->type_name("FILE");
    // The default is set before the option is bound, so a certificate without --format is a PDF.
    certificateRequest.format = "pdf";
    certificate->add_option("--format", certificateRequest.format, "pdf (the default) or html")->type_name("FORMAT");
    certificate->add_option("--check", certificateRequest.check,
                            "verify a certificate (its PDF or HTML file) or a fingerprint against the records: exit "
                            "0 when the record's stored content gives the same fingerprint")
        ->type_name("FILE|FINGERPRINT");

    sync = app.add_subcommand("sync", "uploads the records that wait to the line's database");
    sync->add_option("--upload", uploadUrl,
                     "the line's database (default: the upload setting in [records] of Tessaro.ini)")
        ->type_name("URL");
    sync->add_option("--appdir", syncAppDir,
                     "the application directory with Tessaro.ini (default: the folder that holds calrec)")
        ->type_name("DIR");

    db = app.add_subcommand("db",
                            "creates (init) or migrates (migrate) the line database's schema; lets a login write "
                            "records of a station (allow LOGIN STATION), takes that back (disallow LOGIN STATION) "
                            "or lists who may write as which station (logins); sums each station's figures per "
                            "day afresh from the stored records (rebuild-sums) or compares the kept sums with them "
                            "(check-sums); needs --records URL");
    // IsMember refuses any other action while parsing. That ParseError leaves with kExitUsage,
    // before any database is opened.
    db->add_option("ACTION", dbAction, "init, migrate, allow, disallow, logins, rebuild-sums or check-sums")
        ->required()
        ->check(CLI::IsMember({"init", "migrate", "allow", "disallow", "logins", "rebuild-sums", "check-sums"}));
    db->add_option("LOGIN", dbLogin, "allow, disallow: the login (a role on the server)");
    db->add_option("STATION", dbStation, "allow, disallow: the station's name as its records carry it");

    refs = app.add_subcommand("refs",
                              "the station's register of reference instruments: add SERIAL --due YYYY-MM-DD "
                              "[--uncertainty VALUE UNIT], list, remove SERIAL; a calibration from a value "
                              "measured by one past its due date, or missing from a register that holds any, "
                              "is refused");
    refs->add_option("ACTION", refsRequest.action, "add, list or remove")
        ->required()
        ->check(CLI::IsMember({"add", "list", "remove"}));
    refs->add_option("SERIAL", refsRequest.serial, "the instrument's serial number as libsigrok reports it");
    refs->add_option("--due", refsRequest.due, "its calibration due date (UTC day)")->type_name("YYYY-MM-DD");
    // expected(2) makes --uncertainty take exactly two words, for example "0.0035 V".
    refs->add_option("--uncertainty", refsRequest.uncertainty, "its stated uncertainty")
        ->type_name("VALUE UNIT")
        ->expected(2);

    help = app.add_subcommand("help", "tells more about a command");
    help->add_option("COMMAND", helpTopic, "the command");

    // --records is declared on the tool and on each of these commands, all bound to the one
    // recordsPath, so it may stand before or after the command. help does not take it.
    for (CLI::App* command : {list, show, exportCommand, report, certificate, restore, sync, db, refs}) {
      command->add_option("--records", recordsPath, recordsHelp)->type_name("PATH");
    }
    // The predicate that always returns true takes every subcommand, so each one gets the Commands
    // group and its own footer.
    for (CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
      command->group("Commands");
      command->footer(CommandFooter(command->get_name()));
    }
  }

  // The commands, in the order they were declared: "list, show, ... or help".
  std::string CommandNames() const {
    std::string names;
    // Only named subcommands are kept. They come back in declaration order: list, show, export,
    // and so on.
    const auto commands = app.get_subcommands([](const CLI::App* c) { return !c->get_name().empty(); });
    for (std::size_t i = 0; i < commands.size(); ++i) {
      // The joins put ", " between names and " or " before the last, so three names read "a, b or
      // c".
      if (i > 0) names += i + 1 == commands.size() ? " or " : ", ";
      names += commands[i]->get_name();
    }
    return names;
  }
};

// What every command gets: the options as parsed, where the records are, and the streams.
struct CommandRun {
  // Every member is a reference. A CommandRun lives only inside RunCalrec, next to the
  // Declarations and streams it points to.
  Declarations& declared;
  const std::string& recordsPath;
  std::istream& in;
  std::ostream& out;
  std::ostream& err;

  int Fail(int status, const std::string& why) const {
    // std::endl flushes, so the reason reaches standard error even if the process ends right
    // after.
    err << "calrec: " << why << std::endl;
    return status;
  }
  // A command that wrote to standard output ends well only if all of it went out.
  int Finish() const {
    out << std::flush;
    // A write that failed anywhere, such as a closed pipe or a full disk, leaves `out` bad, and
    // the command then exits 1 after printing everything it could.
    return out ? kExitOk : kExitFailure;
  }
  // A command that found its own status.
  int Finish(int status) const {
    out << std::flush;
    // The status the command returned is passed through. A failed write to `out` does not change
    // it here.
    return status;
  }
};

std::optional<Receipt> ReceiptOf(const std::map<std::string, Receipt>& receipts, const std::string& id) {
  const auto found = receipts.find(id);
  return found == receipts.end() ? std::nullopt : std::optional<Receipt>(found->second);
}

int ListCommand(const CommandRun& run) {
  const Filter filter = ToFilter(run.declared.listFilter, *run.declared.list);
  auto store = OpenQueryStore(run.recordsPath);
  // UploadMarks is built from the records path and the executable's folder, and marks.For adds
  // each record's upload mark at the end of its line.
  const UploadMarks marks(run.recordsPath, ExecutableFolder());
  const std::vector<RecordSummary> summaries = store->List(filter);
  std::map<std::string, Receipt> receipts;
  // Receipts are fetched in one call for just the listed ids, and only when --received is given.
  if (run.declared.listReceived) {
    std::vector<std::string> ids;
    for (const auto& summary : summaries) ids.push_back(summary.id);
    receipts = store->Receipts(ids);
  }
  for (const auto& summary : summaries) {
    // Only an interrupted record with no end time can still be in progress. The writer-alive check
    // runs just for those.
    const bool open = summary.outcome == Outcome::Interrupted && summary.ended == 0;
    run.out << ListLine(summary, open && RecordWriterAlive(run.recordsPath, summary.id));
    if (run.declared.listReceived) run.out << ReceiptFields(ReceiptOf(receipts, summary.id));
    run.out << marks.For(summary.id) << "\n";
  }
  return run.Finish();
}

// A record by id, else the newest of a DUT, else by a unique beginning of its id.
int ShowCommand(const CommandRun& run) {
  const std::string& what = run.declared.showWhat;
  auto store = OpenQueryStore(run.recordsPath);
  // The printable location lets the failure message name where the search was made.
  const FoundRecord found = FindRecordByIdOrDut(*store, what, PrintableLocation(run.recordsPath));
  if (!found.record) return run.Fail(kExitFailure, found.why);
  const auto& record = found.record;
  const bool open = record->outcome == Outcome::Interrupted && record->ended == 0;
  PrintRecord(run.out, *record, open && RecordWriterAlive(run.recordsPath, record->id));
  if (run.declared.showReceived) {
    // The record's receipt is looked up by its own id alone. With no receipt, both fields print
    // "-".
    const std::optional<Receipt> receipt = ReceiptOf(store->Receipts({record->id}), record->id);
    run.out << "received_by " << (receipt ? QuoteText(receipt->by) : "-") << "\n"
            << "received " << (receipt ? FormatTime(receipt->at) : "-") << "\n";
  }
  return run.Finish();
}

int ExportCommand(const CommandRun& run) {
  const std::string& format = run.declared.format;
  // The format is checked before the filter and before the store opens, so a bad format exits 2
  // without touching the records.
  if (format != "csv" && format != "jsonl") throw UsageError("--format: expected csv or jsonl, got '" + format + "'");
  const Filter filter = ToFilter(run.declared.exportFilter, *run.declared.exportCommand);
  auto store = OpenQueryStore(run.recordsPath);
  if (format == "csv") {
    ExportCsv(run.out, *store, filter);
  } else {
    ExportJsonl(run.out, *store, filter);
  }
  return run.Finish();
}

int ReportCommand(const CommandRun& run) {
  Declarations& declared = run.declared;
  CLI::App& report = *declared.report;
  const Filter filter = ToFilter(declared.reportFilter, report);
  GroupBy groupBy = GroupBy::None;
  if (report.count("--by") > 0) {
    const auto parsed = ParseGroupBy(declared.by);
    // --by is checked before the limits file is read and before the store opens.
    if (!parsed) throw UsageError("--by: expected station, day, operator or reference, got '" + declared.by + "'");
    groupBy = *parsed;
  }
  Limits limits;
  if (report.count("--limits") > 0) {
    // A limits file that cannot be loaded ends the run with status 1 and the loader's message,
    // before the store is opened.
    try {
      limits = LoadLimitsFile(declared.limitsFile);
    } catch (const std::runtime_error& e) {
      return run.Fail(kExitFailure, e.what());
    }
  }
  const bool html = report.count("--html") > 0;
  auto store = OpenQueryStore(run.recordsPath);
  // The text alone is read in one walk that keeps no value (or from the line's kept sums); the page
  // draws every one. The run rules judge the window's last days either way.
  const Report figures =
      BuildReport(*store, filter, groupBy, limits, html ? ReportDetail::Values : ReportDetail::Figures, kRunRuleDays);
  ReportPage page;
  page.filter = FilterDescription(declared.reportFilter, report);
  page.title = "Calibration records: " + page.filter + " (" + PrintableLocation(run.recordsPath) + ")";
  // The limits file is named on the page only when --limits was given. Otherwise the field is
  // empty.
  page.limitsFile = report.count("--limits") > 0 ? declared.limitsFile : "";
  page.software = std::string("calrec ") + kVersionText;
  page.generated = Now();
  // With "-", only the page goes to standard output. The tab-separated text is left out so the
  // page stays whole.
  if (html && declared.htmlFile == "-") {
    // The page alone on standard output, for a pipe or a web server's CGI.
    run.out << ReportHtml(figures, page);
    return run.Finish();
  }
  run.out << ReportText(figures);
  if (html) {
    // The file is truncated and written in binary. Write errors show up in the stream state after
    // close.
    std::ofstream file(declared.htmlFile, std::ios::binary | std::ios::trunc);
    file << ReportHtml(figures, page);
    file.close();
    if (!file) return run.Fail(kExitFailure, "cannot write " + declared.htmlFile);
  }
  return run.Finish();
}

int CertificateCommand(const CommandRun& run) {
  CertificateRequest request = run.declared.certificateRequest;
  request.recordsPath = run.recordsPath;
  request.pluginDir = ExecutableFolder() + "/plugins";
  request.software = std::string("calrec ") + kVersionText;
  // The output counts as a terminal only when `out` is the process's own std::cout and that is a
  // tty. Any other stream, such as one passed in by a test, counts as not a terminal.
  request.outputIsTerminal = &run.out == &std::cout && isatty(STDOUT_FILENO) != 0;
  // The ID is checked for UTF-8 only when it was given, since --check can run without one.
  if (run.declared.certificate->count("ID") > 0 && !IsUtf8Text(request.what)) throw UsageError("ID: not UTF-8 text");
  try {
    return run.Finish(RunCertificate(request, run.out, run.err));
  } catch (const std::invalid_argument& e) {
    throw UsageError(e.what());
  }
}

int RestoreCommand(const CommandRun& run) {
  Declarations& declared = run.declared;
  std::string why;
  const auto choice = ParseGaugeChoice(
      declared.gauge, declared.addressOption->count() > 0 ? std::optional<std::string_view>(declared.address) : std::nullopt,
      &why);
  if (!choice) throw UsageError(why);
  RestoreRequest request;
  request.recordsPath = run.recordsPath;
  request.id = declared.restoreId;
  // The gauge is checked before the DUT name, so a gauge usage error is reported first.
  RequireName(*declared.restore, "--dut", declared.restoreDut);
  if (declared.restoreDutOption->count() > 0) request.dut = declared.restoreDut;
  request.gauge = *choice;
  // An empty --appdir, whether omitted or given as "", falls back to the executable's folder.
  request.appDir = declared.appDir.empty() ? ExecutableFolder() : declared.appDir;
  request.yes = declared.yes;
  request.meta.station = StationName();
  request.meta.operator_ = OperatorName();
  request.meta.software = std::string("calrec ") + kVersionText;
  return run.Finish(Restore(request, run.in, run.out, run.err));
}

int SyncCommand(const CommandRun& run) {
  const std::string& appDir = run.declared.syncAppDir;
  return run.Finish(RunSync(run.recordsPath, run.declared.uploadUrl, appDir.empty() ? ExecutableFolder() : appDir,
                            run.out, run.err));
}

int RefsCommand(const CommandRun& run) {
  // This is a reference into Declarations, so the records path is written into the parsed request
  // before it runs.
  RefsRequest& request = run.declared.refsRequest;
  request.recordsPath = run.recordsPath;
  try {
    return run.Finish(RunRefs(request, run.out, run.err));
  } catch (const std::invalid_argument& e) {
    // As for certificates, invalid arguments from RunRefs become usage errors with exit status 2.
    throw UsageError(e.what());
  }
}

int DbCommand(const CommandRun& run) {
  const Declarations& declared = run.declared;
  // Only allow and disallow take LOGIN and STATION.
  const bool pair = declared.dbAction == "allow" || declared.dbAction == "disallow";
  if (pair) {
    CLI::App& db = *declared.db;
    // Both values must be present, then non-empty, and then valid names. Each failure has its own
    // message.
    if (db.count("LOGIN") == 0 || db.count("STATION") == 0) {
      throw UsageError("db " + declared.dbAction + ": LOGIN and STATION are needed");
    }
    if (declared.dbLogin.empty() || declared.dbStation.empty()) {
      throw UsageError("db " + declared.dbAction + ": LOGIN and STATION may not be empty");
    }
    RequireName(db, "LOGIN", declared.dbLogin);
    RequireName(db, "STATION", declared.dbStation);
  } else if (declared.db->count("LOGIN") > 0) {
    throw UsageError("db " + declared.dbAction + " takes no LOGIN or STATION");
  }
  const DbRequest request{declared.dbAction, declared.dbLogin, declared.dbStation};
  return run.Finish(RunDb(request, run.recordsPath, run.out, run.err));
}

// Parses the command line. A status when that already ended the run: a usage error, the help
// or the version; nothing when a command is to run.
std::optional<int> ParseArguments(Declarations& declared, const std::vector<std::string>& arguments,
                                  std::ostream& out, std::ostream& err) {
  // Every parse-time failure gets the same "calrec: " prefix on err and returns the status given
  // to it.
  auto failWith = [&](int status, const std::string& why) {
    err << "calrec: " << why << std::endl;
    return status;
  };
  CLI::App& app = declared.app;
  auto unknownCommand = [&](const std::string& name) {
    return failWith(kExitUsage, "unknown command '" + name + "' (commands: " + declared.CommandNames() + ")");
  };
  try {
    // CLI11's parse of a vector expects the arguments in reverse order, last word first.
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help() << std::flush;
    return kExitOk;
  } catch (const CLI::ExtrasError& e) {
    // A word where a command belongs is an unknown command; after a command, an argument too many.
    const auto extras = app.remaining(true);
    // With no extra words left, CLI11's own message is shaped into the usage text.
    if (extras.empty()) return failWith(kExitUsage, cli::UsageMessage(app, e));
    const std::string& word = extras.front();
    const auto commands = app.get_subcommands();
    // Before the command (or with none), the word is the tool's; after it, the command's.
    auto position = [&](const std::string& w) { return std::find(arguments.begin(), arguments.end(), w); };
    if (commands.empty() || position(word) < position(commands.front()->get_name())) {
      if (!word.starts_with("-")) return unknownCommand(word);
      return failWith(kExitUsage, "unknown option '" + word + "' (calrec --help)");
    }
    const std::string name = commands.front()->get_name();
    return failWith(kExitUsage, (word.starts_with("-") ? "unknown option '" : "unexpected argument '") + word +
                                    "' for " + name + " (calrec help " + name + ")");
  } catch (const CLI::ParseError& e) {
    return failWith(kExitUsage, cli::UsageMessage(app, e));
  }
  // --version is honoured after a successful parse and before any command, so "calrec -V list"
  // only prints the version.
  if (declared.version) {
    out << "calrec " << kVersionText << "\n";
    return kExitOk;
  }
  if (declared.help->parsed()) {
    if (declared.helpTopic.empty()) {
      // The tool's own help: app.help() would give the help of the command that was parsed.
      out << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal) << std::flush;
      return kExitOk;
    }
    const auto topic = app.get_subcommands([&](const CLI::App* c) { return c->get_name() == declared.helpTopic; });
    // "calrec help frob" gets the same unknown-command message as "calrec frob".
    if (topic.empty()) return unknownCommand(declared.helpTopic);
    out << topic.front()->help("calrec") << std::flush;
    return kExitOk;
  }
  if (app.get_subcommands().empty()) {
    // No command was parsed, for example on a bare "calrec". This is a usage error that lists the
    // commands.
    return failWith(kExitUsage, "a command is needed: " + declared.CommandNames() + " (calrec --help)");
  }
  // db is checked here, before RunCalrec fills in the default path, so db never runs on the
  // station's SQLite file.
  if (declared.db->parsed() && declared.recordsPath.empty()) {
    return failWith(kExitUsage, "db " + declared.dbAction + ": --records URL is needed");
  }
  return std::nullopt;
}

}  // namespace

std::string HelpText() {
  // A fresh Declarations builds the help, so the text comes from the same declarations that parse.
  const Declarations declared;
  return declared.app.help();
}

int RunCalrec(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err) {
  Declarations declared;
  if (const std::optional<int> ended = ParseArguments(declared, arguments, out, err)) return *ended;
  // The default path is applied only after parsing, so an explicit --records always wins.
  if (declared.recordsPath.empty()) declared.recordsPath = DefaultRecordsPath();
  if (!declared.db->parsed()) WarnOfPassword(declared.recordsPath, err);  // db warns once it has checked the URL
  const CommandRun run{declared, declared.recordsPath, in, out, err};
  // help is missing from this table because ParseArguments has already handled it and returned.
  const std::pair<const CLI::App*, int (*)(const CommandRun&)> commands[] = {
      {declared.list, ListCommand},     {declared.show, ShowCommand},       {declared.exportCommand, ExportCommand},
      {declared.report, ReportCommand}, {declared.certificate, CertificateCommand},
      {declared.restore, RestoreCommand}, {declared.sync, SyncCommand},
      {declared.refs, RefsCommand},     {declared.db, DbCommand},
  };
  try {
    for (const auto& [command, runCommand] : commands) {
      // Since at most one command can be parsed, the first parsed entry is the only one.
      if (command->parsed()) return runCommand(run);
    }
  } catch (const UsageError& e) {
    return run.Fail(kExitUsage, e.what());
  } catch (const std::exception& e) {
    return run.Fail(kExitFailure, e.what());
  }
  return run.Finish();
}

}  // namespace kv::calrec
