// calrec's commands.
#include "calrec.h"

#include <CLI/CLI.hpp>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kv_version.h"
#include "line_database.h"
#include "listing.h"
#include "records/record_store.h"
#include "records/report.h"
#include "references.h"
#include "restore.h"

namespace kv::calrec {

using namespace kv::records;

namespace {

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The filter options every query command takes, as typed.
struct FilterText {
  std::string dut, station, operator_, since, until, outcome;
  int limit = 0;
};

void AddFilters(CLI::App& command, FilterText& f, bool withLimit) {
  command.add_option("--dut", f.dut);
  command.add_option("--station", f.station);
  command.add_option("--operator", f.operator_);
  command.add_option("--since", f.since);
  command.add_option("--until", f.until);
  command.add_option("--outcome", f.outcome);
  if (withLimit) command.add_option("--limit", f.limit);
}

constexpr TimePoint kDayMs = 24LL * 3600 * 1000;

Filter ToFilter(const FilterText& t, CLI::App& command) {
  Filter f;
  if (command.count("--dut") > 0) f.dut = t.dut;
  if (command.count("--station") > 0) f.station = t.station;
  if (command.count("--operator") > 0) f.operator_ = t.operator_;
  if (command.count("--since") > 0) {
    f.since = ParseTime(t.since);
    if (!f.since) throw UsageError("--since: not a date (YYYY-MM-DD[THH:MM[:SS[.mmm]]][Z], UTC): '" + t.since + "'");
  }
  if (command.count("--until") > 0) {
    f.until = ParseTime(t.until);
    if (!f.until) throw UsageError("--until: not a date (YYYY-MM-DD[THH:MM[:SS[.mmm]]][Z], UTC): '" + t.until + "'");
    if (t.until.size() == 10) *f.until += kDayMs;  // a day given alone is included
  }
  if (command.count("--outcome") > 0) {
    f.outcome = ParseOutcome(t.outcome);
    if (!f.outcome) throw UsageError("--outcome: expected pass, fail, error or interrupted, got '" + t.outcome + "'");
  }
  if (command.get_option_no_throw("--limit") != nullptr && command.count("--limit") > 0) {
    if (t.limit <= 0) throw UsageError("--limit: a number above 0 is needed");
    f.limit = t.limit;
  }
  return f;
}

std::string HostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string UserName() {
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  const char* user = std::getenv("USER");
  return user != nullptr ? user : "";
}

std::string ExecutableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

std::string HelpText() {
  return R"(Usage: calrec [--records PATH] COMMAND [OPTIONS]
Lists, shows, exports, reports and restores the calibration records nbcal and tessaro keep.

Options (before the command; --records may also follow it):
  --records PATH    the records database (default: $XDG_DATA_HOME/kv61730cal/records.sqlite,
                    else ~/.local/share/kv61730cal/records.sqlite), or the line's database
                    as postgresql://[USER@]HOST[:PORT]/DB[?sslmode=...] (libpq's conventions:
                    the password from PGPASSFILE or ~/.pgpass, never on the command line)
  --version         the version
  -h, --help        this text

Commands:
  list [FILTER] [--limit N]         one line per record, newest first
  show ID|DUT                       the whole record (the newest for a DUT), constants before
                                    and after side by side
  export --format csv|jsonl [FILTER]
                                    one row / JSON object per calibration entry
  report [FILTER] [--by station|day|operator] [--limits FILE] [--html FILE]
                                    n, mean, sd, min, max per calibration constant and verify
                                    measurement, Cpk and the count outside with limits, the
                                    yield per group (tab-separated); --html writes a page with
                                    control charts and histograms
  sync [--upload URL] [--appdir DIR]
                                    uploads the records that wait to the line's database (URL,
                                    else the upload setting in [records] of Tessaro.ini)
  db init|migrate --records URL     creates or migrates the line database's schema
  restore ID --gauge GAUGE [--address A] [--appdir DIR] [--yes]
                                    writes the record's as-found row 0 back to the gauge
                                    (sim, sim:FILE or i2c:/dev/i2c-N) when its identity
                                    matches, after confirmation (--yes: without asking)
  refs add SERIAL --due YYYY-MM-DD [--uncertainty VALUE UNIT] | refs list | refs remove SERIAL
                                    the station's register of reference instruments: a
                                    calibration from a value measured by one past its due date,
                                    or missing from a register that holds any, is refused

FILTER: --dut S --station S --operator S --since DATE --until DATE --outcome pass|fail|error|interrupted
DATE: YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS[.mmm]][Z], UTC; --until a day includes that day.
A limits file has one "NAME = LOW..HIGH" or "NAME = VALUE±TOL" a line (a constant's name as
in the parameter table, or a measurement: voltage, temp0, temp1, current).

Exit status: 0 done; 1 the database, a record, a file or the gauge failed (the reason is on
standard error); 2 usage error.
)";
}

int RunCalrec(const std::vector<std::string>& arguments, std::istream& in, std::ostream& out, std::ostream& err) {
  auto failWith = [&](int status, const std::string& why) {
    err << "calrec: " << why << std::endl;
    return status;
  };

  std::string recordsPath;
  bool help = false;
  bool version = false;
  CLI::App app{"calrec"};
  app.set_help_flag();
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  app.add_option("--records", recordsPath);
  app.require_subcommand(0, 1);

  FilterText listFilter, exportFilter, reportFilter;
  CLI::App* list = app.add_subcommand("list");
  AddFilters(*list, listFilter, true);

  std::string showWhat;
  CLI::App* show = app.add_subcommand("show");
  show->add_option("ID", showWhat)->required();

  std::string format;
  CLI::App* exportCommand = app.add_subcommand("export");
  exportCommand->add_option("--format", format)->required();
  AddFilters(*exportCommand, exportFilter, false);

  std::string by, limitsFile, htmlFile;
  CLI::App* report = app.add_subcommand("report");
  AddFilters(*report, reportFilter, false);
  report->add_option("--by", by);
  report->add_option("--limits", limitsFile);
  report->add_option("--html", htmlFile);

  std::string restoreId, gauge, address, appDir;
  bool yes = false;
  CLI::App* restore = app.add_subcommand("restore");
  restore->add_option("ID", restoreId)->required();
  restore->add_option("--gauge", gauge)->required();
  CLI::Option* addressOption = restore->add_option("--address", address);
  restore->add_option("--appdir", appDir);
  restore->add_flag("--yes", yes);

  std::string uploadUrl, syncAppDir, dbAction;
  CLI::App* sync = app.add_subcommand("sync");
  sync->add_option("--upload", uploadUrl);
  sync->add_option("--appdir", syncAppDir);
  CLI::App* db = app.add_subcommand("db");
  db->add_option("ACTION", dbAction)->required()->check(CLI::IsMember({"init", "migrate"}));

  RefsRequest refsRequest;
  CLI::App* refs = app.add_subcommand("refs");
  refs->add_option("ACTION", refsRequest.action)->required()->check(CLI::IsMember({"add", "list", "remove"}));
  refs->add_option("SERIAL", refsRequest.serial);
  refs->add_option("--due", refsRequest.due);
  refs->add_option("--uncertainty", refsRequest.uncertainty)->expected(2);

  for (CLI::App* command : {list, show, exportCommand, report, restore, sync, db, refs}) {
    command->add_option("--records", recordsPath);
  }

  try {
    std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    return failWith(kExitUsage, e.what());
  }
  if (help) {
    out << HelpText();
    return kExitOk;
  }
  if (version) {
    out << "calrec " << kVersionText << "\n";
    return kExitOk;
  }
  if (app.get_subcommands().empty()) return failWith(kExitUsage, "a command is needed: list, show, export, report, restore, sync, db or refs (--help)");
  if (db->parsed() && recordsPath.empty()) return failWith(kExitUsage, "db " + dbAction + ": --records URL is needed");
  if (recordsPath.empty()) recordsPath = DefaultRecordsPath();

  try {
    if (list->parsed()) {
      const Filter filter = ToFilter(listFilter, *list);
      auto store = OpenQueryStore(recordsPath);
      const UploadMarks marks(recordsPath, ExecutableFolder());
      for (const auto& summary : store->List(filter)) out << ListLine(summary) << marks.For(summary.id) << "\n";
    } else if (sync->parsed()) {
      const int status = RunSync(recordsPath, uploadUrl, syncAppDir.empty() ? ExecutableFolder() : syncAppDir, out, err);
      out << std::flush;
      return status;
    } else if (refs->parsed()) {
      refsRequest.recordsPath = recordsPath;
      int status = 0;
      try {
        status = RunRefs(refsRequest, out, err);
      } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
      }
      out << std::flush;
      return status;
    } else if (db->parsed()) {
      const int status = RunDb(dbAction, recordsPath, out, err);
      out << std::flush;
      return status;
    } else if (show->parsed()) {
      auto store = OpenQueryStore(recordsPath);
      auto record = store->Load(showWhat);
      if (!record) {
        Filter byDut;
        byDut.dut = showWhat;
        byDut.limit = 1;
        const auto newest = store->List(byDut);
        if (!newest.empty()) record = store->Load(newest.front().id);
      }
      if (!record) return failWith(kExitFailure, "no record with id or dut '" + showWhat + "' in " + PrintableLocation(recordsPath));
      PrintRecord(out, *record);
    } else if (exportCommand->parsed()) {
      if (format != "csv" && format != "jsonl") throw UsageError("--format: expected csv or jsonl, got '" + format + "'");
      const Filter filter = ToFilter(exportFilter, *exportCommand);
      auto store = OpenQueryStore(recordsPath);
      if (format == "csv") {
        ExportCsv(out, *store, filter);
      } else {
        ExportJsonl(out, *store, filter);
      }
    } else if (report->parsed()) {
      const Filter filter = ToFilter(reportFilter, *report);
      GroupBy groupBy = GroupBy::None;
      if (report->count("--by") > 0) {
        const auto parsed = ParseGroupBy(by);
        if (!parsed) throw UsageError("--by: expected station, day or operator, got '" + by + "'");
        groupBy = *parsed;
      }
      Limits limits;
      if (report->count("--limits") > 0) {
        try {
          limits = LoadLimitsFile(limitsFile);
        } catch (const std::runtime_error& e) {
          return failWith(kExitFailure, e.what());
        }
      }
      auto store = OpenQueryStore(recordsPath);
      const Report figures = BuildReport(*store, filter, groupBy, limits);
      out << ReportText(figures);
      if (report->count("--html") > 0) {
        std::ofstream html(htmlFile, std::ios::binary | std::ios::trunc);
        html << ReportHtml(figures, "Calibration records: " + PrintableLocation(recordsPath));
        html.close();
        if (!html) return failWith(kExitFailure, "cannot write " + htmlFile);
      }
    } else if (restore->parsed()) {
      std::string why;
      const auto choice = ParseGaugeChoice(
          gauge, addressOption->count() > 0 ? std::optional<std::string_view>(address) : std::nullopt, &why);
      if (!choice) throw UsageError(why);
      RestoreRequest request;
      request.recordsPath = recordsPath;
      request.id = restoreId;
      request.gauge = *choice;
      request.appDir = appDir.empty() ? ExecutableFolder() : appDir;
      request.yes = yes;
      request.meta.station = HostName();
      request.meta.operator_ = UserName();
      request.meta.software = std::string("calrec ") + kVersionText;
      const int status = Restore(request, in, out, err);
      out << std::flush;
      return status;
    }
  } catch (const UsageError& e) {
    return failWith(kExitUsage, e.what());
  } catch (const StoreError& e) {
    return failWith(kExitFailure, e.what());
  } catch (const std::exception& e) {
    return failWith(kExitFailure, e.what());
  }
  out << std::flush;
  return out ? kExitOk : kExitFailure;
}

}  // namespace kv::calrec
