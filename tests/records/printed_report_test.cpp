// The report's page on paper: a fixed set of records printed by headless Chromium on A4 and
// Letter and read back with poppler's tools (every column on the page, the head on every page, a
// bounded page count); the labels of its charts never on one another, by the page's own layout
// code and in the page itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "calrec.h"
#include "records/backend/open_record_store.h"
#include "records/report/report.h"
#include "support/program_run.h"
#include "support/sim_rows.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

using namespace kv::records;

// 46 packs on two stations over two days: CC offsets about -1200 with one station drifting up,
// pack voltages about 4000 mV with one outlier at 4020 mV, and the calibration-mode check.
std::vector<Record> LineWeek() {
  const TimePoint day = *ParseTime("2026-12-07T07:00");
  std::vector<Record> records;
  for (int n = 0; n < 46; ++n) {
    Record r;
    char id[40];
    std::snprintf(id, sizeof id, "60000000-0000-4000-8000-%012d", n);
    r.id = id;
    r.started = day + n * 1800000LL;
    r.ended = r.started + 60000;
    r.meta = {"PACK-" + std::to_string(1000 + n), n % 2 == 0 ? "line1-st3" : "line1-st4", "alice", "sim", "nbcal 1.0.0.4"};
    r.identity = {"0A31", "0205", "001C", "07"};
    Entry e;
    e.seq = 1;
    e.kind = EntryKind::CcOffset;
    e.started = r.started + 1000;
    e.ended = r.started + 2000;
    e.asFound = CcOffsetRow(-1200);
    const int drift = n % 2 == 1 && n > 30 ? 40 : 0;
    e.asLeft = CcOffsetRow(static_cast<std::int16_t>(-1200 + (n * 7) % 23 - 11 + drift));
    e.result = EntryResult::Done;
    r.entries.push_back(e);
    const double voltage = n == 17 ? 4020.0 : 3998.0 + (n * 5) % 7 * 0.5;
    r.measurements = {{1, "voltage", voltage, 3995.0, 4005.0, voltage >= 3995 && voltage <= 4005},
                      {2, "calibration-mode", 0.0, {}, {}, true}};
    r.outcome = r.measurements[0].pass ? Outcome::Pass : Outcome::Fail;
    records.push_back(r);
  }
  return records;
}

class PrintedReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = OpenRecordStore(path, OpenMode::Write);
    for (const Record& r : LineWeek()) store->PutRecord(r);
  }
  // The page of `calrec report --by station --limits … --html`.
  std::string Page() {
    const std::string limits = dir.Write("line.limits", "Coulomb Counter Offset = -1215..-1185\nvoltage = 4000±5\n");
    std::istringstream in;
    std::ostringstream out, err;
    const int status = calrec::RunCalrec(
        {"--records", path, "report", "--by", "station", "--limits", limits, "--html", "-"}, in, out, err);
    EXPECT_EQ(status, 0) << err.str();
    return out.str();
  }
  TempDir dir{"kv_printed_"};
  std::string path = dir.root() + "records.sqlite";
};

// Each control chart's line labels stand at least a line of text apart, whatever lines crowd.
TEST_F(PrintedReportTest, NoLabelStandsOnAnother) {
  const std::string page = Page();
  const std::regex chart("<svg[^>]*aria-label=\"control chart of [^\"]*\">(.*?)</svg>");
  const std::regex label("<text x=\"[0-9.]+\" y=\"([0-9.-]+)\" class=\"(mean|sigma|limit)-label\">");
  int charts = 0;
  for (auto c = std::sregex_iterator(page.begin(), page.end(), chart); c != std::sregex_iterator(); ++c) {
    ++charts;
    const std::string svg = (*c)[1].str();
    std::vector<double> ys;
    for (auto l = std::sregex_iterator(svg.begin(), svg.end(), label); l != std::sregex_iterator(); ++l) {
      ys.push_back(std::stod((*l)[1].str()));
    }
    EXPECT_GE(ys.size(), 3U);
    std::sort(ys.begin(), ys.end());
    for (std::size_t i = 1; i < ys.size(); ++i) EXPECT_GE(ys[i] - ys[i - 1], 12.0) << svg;
  }
  EXPECT_EQ(charts, 2) << "the CC offset and the voltage; the on/off check is counted, not charted";
  // The outlier is drawn at the edge with its value; the check is a count; the yield a percentage.
  EXPECT_NE(page.find("class=\"outside-label\">4020.0 mV</text>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"name\">calibration mode after the run</td><td>46</td><td>46</td><td>0</td>"),
            std::string::npos);
  EXPECT_NE(page.find("<td>46</td><td>45</td><td>97.8 %</td>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"name\">voltage</td><td class=\"name\">mV</td><td>46</td>"), std::string::npos);
}

// The page's own placement: labels keep their gap, stay as near their lines as they can and
// within the chart.
TEST(SpreadLabels, KeepsTheGapNearTheWishWithinTheBounds) {
  const struct {
    std::vector<double> wanted;
    std::vector<double> placed;
  } cases[] = {
      {{50, 100, 150}, {50, 100, 150}},           // apart already: where they are
      {{100, 104, 108}, {100, 113, 126}},         // a blur pushed down, in order
      {{108, 100, 104}, {126, 100, 113}},         // the order given kept
      {{195, 198}, {187, 200}},                   // at the bottom edge: pushed up
      {{0, 2, 4}, {10, 23, 36}},                  // at the top edge: pushed down
  };
  for (const auto& c : cases) {
    const std::vector<double> placed = SpreadLabels(c.wanted, 13, 10, 200);
    ASSERT_EQ(placed.size(), c.placed.size());
    for (std::size_t i = 0; i < placed.size(); ++i) EXPECT_DOUBLE_EQ(placed[i], c.placed[i]) << i;
  }
}

// Printed as a quality engineer prints it: every column of every table on the paper, the filter
// and time at the head of every page, and few pages for 46 records.
TEST_F(PrintedReportTest, PrintsOnA4AndLetterWithEveryColumnOnThePage) {
  const std::string chromium = ProgramOnPath("chromium");
  if (chromium.empty() || ProgramOnPath("pdftotext").empty() || ProgramOnPath("pdfinfo").empty()) {
    GTEST_SKIP() << "chromium and poppler's pdftotext and pdfinfo are not installed (scripts/deps installs them)";
  }
  const std::string page = Page();
  for (const auto& [paper, size] : {std::pair{"A4", "(A4)"}, std::pair{"letter", "(letter)"}}) {
    SCOPED_TRACE(paper);
    std::string sized = page;
    sized.insert(sized.find("</head>"), std::string("<style>@page{size:") + paper + "}</style>");
    const std::string html = dir.Write(std::string("report-") + paper + ".html", sized);
    const std::string pdf = dir.root() + "report-" + paper + ".pdf";
    const ProgramRun printed =
        RunProgram({ProgramOnPath("timeout"), "120", chromium, "--headless", "--no-sandbox", "--disable-gpu",
                    "--user-data-dir=" + dir.root() + "chromium", "--no-pdf-header-footer",
                    "--print-to-pdf=" + pdf, "file://" + html});
    ASSERT_EQ(printed.status, 0) << printed.err;
    const std::string info = RunProgram({ProgramOnPath("pdfinfo"), pdf}).out;
    EXPECT_NE(info.find(size), std::string::npos) << info;
    const auto pagesAt = info.find("Pages:");
    ASSERT_NE(pagesAt, std::string::npos) << info;
    const int pages = std::stoi(info.substr(pagesAt + 6));
    EXPECT_EQ(pages, 2) << "46 records took 11 pages before the page had print rules";
    for (int p = 1; p <= pages; ++p) {
      const std::string text =
          RunProgram({ProgramOnPath("pdftotext"), "-layout", "-f", std::to_string(p), "-l", std::to_string(p), pdf, "-"}).out;
      EXPECT_NE(text.find("Records: all records."), std::string::npos) << "page " << p << "\n" << text;
      EXPECT_NE(text.find("page " + std::to_string(p) + " of " + std::to_string(pages)), std::string::npos) << text;
    }
    const std::string text = RunProgram({ProgramOnPath("pdftotext"), "-layout", pdf, "-"}).out;
    // Every column's header, and each figure's last column (outside) with its count.
    const std::regex header("figure +unit +n +mean +sd +min +max +low +high +Cpk +Ppk +outside");
    auto headers = std::distance(std::sregex_iterator(text.begin(), text.end(), header), std::sregex_iterator());
    EXPECT_EQ(headers, 3) << "all and both stations\n" << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("station +records +pass +yield +restores +open")));
    EXPECT_TRUE(std::regex_search(text, std::regex("station +figure +rule +breaks +DUTs of the newest +its last start")))
        << text;
    const std::regex voltageRow("voltage +mV +46 +[0-9.]+ +[0-9.]+ +3998\\.0 +4020\\.0 +3995\\.0 +4005\\.0 +[0-9.-]+ +[0-9.-]+ +1\\b");
    EXPECT_TRUE(std::regex_search(text, voltageRow)) << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex("Coulomb Counter Offset +46 +-1193\\.0 +[0-9.]+ +-1211 +-1151 +-1215 +-1185 +[0-9.]+ +[0-9.]+ +8\\n")))
        << text;
  }
}

}  // namespace
}  // namespace kv::test
