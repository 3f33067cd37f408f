// The records dock as an engineering tool: its legend and figures against calrec report's for the
// same records and limits, a click on a point opening that point's record, the as-found restore
// refusing what calrec restore refuses and asking first, and refreshes held while an operation runs.
#include <gtest/gtest.h>

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QCategoryAxis>
#include <QComboBox>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QInputDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPluginLoader>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QXYSeries>
#include <fstream>
#include <sstream>

#include "as_found_restore.h"
#include "calrec.h"
#include "formats/number_formats.h"
#include "platform/virtual_clock.h"
#include "qt_test_support.h"
#include "records/backend/open_record_store.h"
#include "records_dock.h"
#include "sim/scenario.h"
#include "sim/simulated_gauge.h"
#include "support/sim_rows.h"
#include "view/control_plugin.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <sqlite3.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv {
namespace {

using records::Row;

Row GaugeRow(const SimulatedGauge& gauge) {
  Row row{};
  std::copy_n(gauge.DataFlashRow(0).begin(), row.size(), row.begin());
  return row;
}

// The dock reads off the GUI thread: true once its last read (or its selected record's) has come.
bool Read(const RecordsDock& dock) {
  return QTest::qWaitFor([&] { return !dock.reading() && !dock.filterPending(); });
}

// What the default simulated gauge identifies itself as.
const records::Identity kSimIdentity{"A31", "2_05", "7", "001C"};

struct Pack {
  const char* id;
  const char* started;
  const char* dut;
  const char* station;
  std::int16_t offset;  // as left
};

// Six packs over two stations, oldest first, each with its own coulomb-counter offset.
constexpr Pack kPacks[] = {
    {"10000000-0000-4000-8000-000000000001", "2026-12-10T08:00:00Z", "PK-1", "A", -1100},
    {"10000000-0000-4000-8000-000000000002", "2026-12-10T09:00:00Z", "PK-2", "A", -1180},
    {"10000000-0000-4000-8000-000000000003", "2026-12-10T10:00:00Z", "PK-3", "B", -1260},
    {"10000000-0000-4000-8000-000000000004", "2026-12-11T08:00:00Z", "PK-4", "A", -1150},
    {"10000000-0000-4000-8000-000000000005", "2026-12-11T09:30:00Z", "PK-5", "B", -1310},
    {"10000000-0000-4000-8000-000000000006", "2026-12-12T07:00:00Z", "PK-6", "A", -1205},
};

records::Record PackRecord(const Pack& pack) {
  records::Record r;
  r.id = pack.id;
  r.started = *records::ParseTime(pack.started);
  r.ended = r.started + 60000;
  r.meta = {pack.dut, pack.station, "ann", "sim", "test"};
  r.identity = kSimIdentity;
  r.outcome = records::Outcome::Pass;
  records::Entry e;
  e.seq = 1;
  e.kind = records::EntryKind::CcOffset;
  e.started = r.started + 1000;
  e.ended = r.started + 3000;
  e.asFound = CcOffsetRow(-1200);
  e.asLeft = CcOffsetRow(pack.offset);
  e.result = records::EntryResult::Done;
  r.entries.push_back(e);
  return r;
}

class RecordsDockTool : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    auto store = records::OpenRecordStore(path_, records::OpenMode::Write);
    for (const Pack& pack : kPacks) store->PutRecord(PackRecord(pack));
    std::ofstream(limits_) << "# the line's limits\nCoulomb Counter Offset = -1300..-1000\n";
  }
  std::string Calrec(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--records", path_});
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(calrec::RunCalrec(arguments, in, out, err), 0) << err.str();
    return out.str();
  }
  QChart* ControlChart(RecordsDock& dock) {
    return dock.findChild<QChartView*>(QStringLiteral("controlChartView"))->chart();
  }
  QStringList LegendNames(RecordsDock& dock) {
    QStringList names;
    for (QAbstractSeries* series : ControlChart(dock)->series()) {
      if (!series->name().isEmpty() && series->name() != QStringLiteral("Coulomb Counter Offset")) names << series->name();
    }
    return names;
  }
  QTemporaryDir dir_;
  std::string path_ = dir_.filePath(QStringLiteral("records.sqlite")).toStdString();
  std::string limits_ = dir_.filePath(QStringLiteral("line.limits")).toStdString();
};

// The tab-separated line of `name` in the "all" group of calrec report's text, split at tabs.
QStringList ReportLine(const std::string& text, const QString& name) {
  for (const QString& line : QString::fromStdString(text).split(QLatin1Char('\n'))) {
    const QStringList fields = line.split(QLatin1Char('\t'));
    if (fields.size() > 12 && fields[0] == QStringLiteral("all") && fields[2] == name) return fields;
  }
  return {};
}

// "UCL -1023.5" as calrec report's page labels the line.
QString PageLabel(const std::string& html, const QString& label) {
  const QString page = QString::fromStdString(html);
  const qsizetype at = page.indexOf(QStringLiteral(">%1 ").arg(label));
  if (at < 0) return {};
  return page.mid(at + 1, page.indexOf(QLatin1Char('<'), at) - at - 1);
}

TEST_F(RecordsDockTool, LegendAndFiguresAreCalrecReportsForTheSameRecordsAndLimits) {
  RecordsDock dock(nullptr);
  dock.SetSource(path_, "");
  QString error;
  ASSERT_TRUE(dock.SetLimitsFile(QString::fromStdString(limits_), &error)) << error.toStdString();
  ASSERT_TRUE(Read(dock));
  auto* figure = dock.findChild<QComboBox*>(QStringLiteral("figureChoice"));
  figure->setCurrentIndex(figure->findText(QStringLiteral("Coulomb Counter Offset")));
  ASSERT_GE(figure->currentIndex(), 0);

  const std::string text = Calrec({"report", "--limits", limits_});
  const std::string html = Calrec({"report", "--limits", limits_, "--html", "-"});
  const QStringList line = ReportLine(text, QStringLiteral("Coulomb Counter Offset"));
  ASSERT_FALSE(line.isEmpty()) << text;
  const QString mean = line[4], cpk = line[10], outside = line[11], ppk = line[12];
  ASSERT_NE(cpk, QStringLiteral("-"));
  ASSERT_NE(ppk, QStringLiteral("-"));
  const QString ucl = PageLabel(html, QStringLiteral("UCL"));
  const QString lcl = PageLabel(html, QStringLiteral("LCL"));
  ASSERT_FALSE(ucl.isEmpty());
  ASSERT_FALSE(lcl.isEmpty());

  // The lines' labels as the page writes them, the centre line named the mean.
  const QString centre = PageLabel(html, QStringLiteral("CL"));
  ASSERT_FALSE(centre.isEmpty());
  EXPECT_EQ(LegendNames(dock),
            (QStringList{QStringLiteral("outside the limits"), QStringLiteral("mean") + centre.mid(2), ucl, lcl,
                         QStringLiteral("USL -1000"), QStringLiteral("LSL -1300")}));
  const QString figures = dock.findChild<QLabel*>(QStringLiteral("figureText"))->text();
  EXPECT_TRUE(figures.startsWith(QStringLiteral("n 6  mean %1  sd %2").arg(mean, line[5]))) << figures.toStdString();
  EXPECT_TRUE(figures.endsWith(QStringLiteral("Cpk %1  Ppk %2  outside %3").arg(cpk, ppk, outside)))
      << figures.toStdString();
  // Each value outside the limits is marked on the chart.
  qsizetype marked = 0;
  for (QAbstractSeries* series : ControlChart(dock)->series()) {
    if (series->objectName() == QStringLiteral("outsideLimits")) marked = static_cast<QXYSeries*>(series)->count();
  }
  EXPECT_EQ(QString::number(marked), outside);

  // The axes say what they show, on each choice of x.
  const struct {
    RecordsDock::XAxis x;
    QString title;
  } axes[] = {{RecordsDock::XAxis::Sequence, QStringLiteral("record sequence, oldest first")},
              {RecordsDock::XAxis::Time, QStringLiteral("started (local time)")},
              {RecordsDock::XAxis::Dut, QStringLiteral("DUT")}};
  for (const auto& axis : axes) {
    dock.SetXAxis(axis.x);
    const auto bottom = ControlChart(dock)->axes(Qt::Horizontal);
    ASSERT_EQ(bottom.size(), 1);
    EXPECT_EQ(bottom.front()->titleText(), axis.title);
    EXPECT_EQ(ControlChart(dock)->axes(Qt::Vertical).front()->titleText(), QStringLiteral("Coulomb Counter Offset"));
  }

  // A limits file that does not parse names its line and keeps the limits in use.
  const std::string bad = dir_.filePath(QStringLiteral("bad.limits")).toStdString();
  std::ofstream(bad) << "Coulomb Counter Offset = -1000..-1300\n";
  EXPECT_FALSE(dock.SetLimitsFile(QString::fromStdString(bad), &error));
  EXPECT_TRUE(error.contains(QStringLiteral("bad.limits:1"))) << error.toStdString();
  ASSERT_TRUE(Read(dock));
  EXPECT_TRUE(LegendNames(dock).contains(QStringLiteral("USL -1000")));
}

// The x labels are whole DUTs and clock times, thinned to what the plot's width holds: Qt draws
// a label in its share of the axis or ends it in an ellipsis.
TEST_F(RecordsDockTool, XLabelsKeepTheirWholeText) {
  RecordsDock dock(nullptr);
  dock.SetSource(path_, "");
  ASSERT_TRUE(Read(dock));
  dock.findChild<QTabWidget*>(QStringLiteral("recordTabs"))->setCurrentIndex(1);
  for (const int width : {1000, 1600}) {
    dock.resize(width, 600);
    dock.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));
    dock.SetXAxis(RecordsDock::XAxis::Dut);
    QCoreApplication::processEvents();
    auto* duts = qobject_cast<QCategoryAxis*>(ControlChart(dock)->axes(Qt::Horizontal).front());
    ASSERT_NE(duts, nullptr);
    const QStringList labels = duts->categoriesLabels();
    ASSERT_GE(labels.size(), 2) << width;
    const QFontMetricsF metrics(duts->labelsFont());
    const qreal share = ControlChart(dock)->plotArea().width() / static_cast<qreal>(labels.size() + 1);
    for (const QString& label : labels) {
      EXPECT_TRUE(std::any_of(std::begin(kPacks), std::end(kPacks), [&](const auto& pack) { return label.startsWith(QString::fromUtf8(pack.dut)); }))
          << label.toStdString();
      const qreal across = duts->labelsAngle() == 0 ? metrics.horizontalAdvance(label) : metrics.height();
      EXPECT_LE(across + 8.0, share) << label.toStdString() << " at " << width;
    }
    dock.SetXAxis(RecordsDock::XAxis::Time);
    QCoreApplication::processEvents();
    auto* time = qobject_cast<QDateTimeAxis*>(ControlChart(dock)->axes(Qt::Horizontal).front());
    ASSERT_NE(time, nullptr);
    EXPECT_TRUE(time->format().startsWith(QStringLiteral("MM-dd"))) << time->format().toStdString();
    const qreal label = metrics.horizontalAdvance(time->min().toString(time->format()));
    EXPECT_LE(label + 8.0, ControlChart(dock)->plotArea().width() / time->tickCount());
  }
}

// A real click on each value's dot, on each choice of x, opens that value's record.
TEST_F(RecordsDockTool, AClickOnAPointOpensItsRecord) {
  RecordsDock dock(nullptr);
  dock.resize(1400, 800);
  dock.SetSource(path_, "");
  ASSERT_TRUE(Read(dock));
  dock.findChild<QTabWidget*>(QStringLiteral("recordTabs"))->setCurrentIndex(1);
  dock.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));
  auto* view = dock.findChild<QChartView*>(QStringLiteral("controlChartView"));
  for (const RecordsDock::XAxis x : {RecordsDock::XAxis::Sequence, RecordsDock::XAxis::Time, RecordsDock::XAxis::Dut}) {
    dock.SetXAxis(x);
    QXYSeries* dots = nullptr;
    for (QAbstractSeries* series : view->chart()->series()) {
      if (series->type() == QAbstractSeries::SeriesTypeScatter) dots = static_cast<QXYSeries*>(series);
    }
    ASSERT_NE(dots, nullptr);
    ASSERT_EQ(dots->count(), static_cast<int>(std::size(kPacks)));
    QCoreApplication::processEvents();
    for (std::size_t i : {std::size_t{4}, std::size_t{0}, std::size_t{5}, std::size_t{2}}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(x)) + " value " + std::to_string(i));
      const QPointF at = view->chart()->mapToPosition(dots->at(static_cast<int>(i)), dots);
      QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->mapFromScene(view->chart()->mapToScene(at)));
      // The record is read off the GUI thread; its detail opens once it has come.
      const QString head = QStringLiteral("record %1\n").arg(QString::fromLatin1(kPacks[i].id));
      ASSERT_TRUE(QTest::qWaitFor([&] {
        return dock.recordDetail() != nullptr &&
               dock.recordDetail()->findChild<QPlainTextEdit*>()->toPlainText().startsWith(head);
      }));
      const QString detail = dock.recordDetail()->findChild<QPlainTextEdit*>()->toPlainText();
      // The same detail calrec show gives.
      EXPECT_EQ(detail.toStdString(), Calrec({"show", kPacks[i].id}));
    }
  }
}

// File > Open records...: a file shows every station's records in it; a line database that does
// not answer is said in the dock, never a crash or a hang.
TEST_F(RecordsDockTool, OpenRecordsTakesAStationFileOrALineDatabase) {
  RecordsDock dock(nullptr);
  dock.SetSource(dir_.filePath(QStringLiteral("this-station.sqlite")).toStdString(), "A");
  const struct {
    std::string location;
    std::size_t shown;
    const char* message;  // the start of the dock's line
  } cases[] = {
      {path_, std::size(kPacks), "6 records in "},
      {"postgresql://127.0.0.1:1/calrec?connect_timeout=5", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    dock.openAction()->trigger();
    auto* dialog = dock.findChild<QInputDialog*>(QStringLiteral("openRecordsDialog"));
    ASSERT_NE(dialog, nullptr);
    dialog->setTextValue(QString::fromStdString(c.location));
    dialog->accept();
    ASSERT_TRUE(Read(dock));
    EXPECT_EQ(dock.location(), c.location);
    EXPECT_EQ(dock.shown().size(), c.shown);
    const QString message = dock.findChild<QLabel*>(QStringLiteral("recordsMessage"))->text();
    EXPECT_FALSE(message.isEmpty());
    EXPECT_TRUE(message.startsWith(QString::fromLatin1(c.message))) << message.toStdString();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // And back to this station's own records, its station's only.
  dock.openAction()->trigger();
  auto* dialog = dock.findChild<QInputDialog*>(QStringLiteral("openRecordsDialog"));
  ASSERT_NE(dialog, nullptr);
  auto* home = dialog->findChild<QPushButton*>(QStringLiteral("openRecordsHome"));
  ASSERT_NE(home, nullptr);
  home->click();
  dialog->accept();
  EXPECT_EQ(dock.location(), dir_.filePath(QStringLiteral("this-station.sqlite")).toStdString());
  EXPECT_EQ(dock.CurrentFilter().station, std::optional<std::string>("A"));
}

// Another program holding a station's file: its exclusive lock keeps every reader waiting (up to
// the busy timeout) until it lets go. Released with Release() or at the end of the test.
class HeldStationFile {
 public:
  explicit HeldStationFile(const std::string& path) {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return;
    // A first read in the shared mode makes the log's index that readers look for beside the file.
    held_ = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db_, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~HeldStationFile() { Release(); }
  HeldStationFile(const HeldStationFile&) = delete;
  HeldStationFile& operator=(const HeldStationFile&) = delete;
  bool held() const { return held_; }
  void Release() {
    if (db_ == nullptr) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
    held_ = false;
  }

 private:
  sqlite3* db_ = nullptr;
  bool held_ = false;
};

// The event loop's ticks while the dock waits, and the longest gap between two.
class EventTicks {
 public:
  EventTicks() {
    clock_.start();
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      longestGap_ = std::max(longestGap_, clock_.elapsed() - last_);
      last_ = clock_.elapsed();
      ++count_;
    });
    timer_.start(10);
  }
  void Restart() {
    last_ = clock_.elapsed();
    longestGap_ = 0;
    count_ = 0;
  }
  qint64 longestGap() const { return longestGap_; }
  int count() const { return count_; }
  qint64 elapsed() const { return clock_.elapsed(); }

 private:
  QElapsedTimer clock_;
  QTimer timer_;
  qint64 last_ = 0;
  qint64 longestGap_ = 0;
  int count_ = 0;
};

// A line database that takes the connection and never answers: the dock says it is connecting,
// with Cancel, while the window goes on handling its events; typing in the DUT filter reads once,
// when the typing pauses; Cancel drops the read.
TEST_F(RecordsDockTool, ASilentLineDatabaseNeverStopsTheWindow) {
  // Listens, so the kernel completes each connection, and never accepts or says a word.
  const int silent = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(silent, 8), 0);
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::unique_ptr<int, void (*)(int*)> closer(new int(silent), [](int* fd) {
    ::close(*fd);
    delete fd;
  });
  const std::string location =
      "postgresql://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/calrec?connect_timeout=30";
  RecordsDock dock(nullptr);
  dock.show();
  auto* message = dock.findChild<QLabel*>(QStringLiteral("recordsMessage"));
  auto* cancel = dock.findChild<QPushButton*>(QStringLiteral("cancelReading"));
  ASSERT_NE(cancel, nullptr);

  // The event loop's ticks while the dock waits: none held up for the connection.
  EventTicks ticks;
  const qint64 before = ticks.elapsed();
  dock.SetSource(location, "");
  EXPECT_LT(ticks.elapsed() - before, 1000) << "SetSource waited for the database";
  EXPECT_TRUE(dock.reading());
  EXPECT_TRUE(message->text().startsWith(QStringLiteral("Connecting to "))) << message->text().toStdString();
  EXPECT_TRUE(cancel->isVisible());
  auto* dut = dock.findChild<QLineEdit*>(QStringLiteral("dutFilter"));
  QTest::keyClicks(dut, QStringLiteral("PK-00"));
  EXPECT_TRUE(dock.filterPending());
  ticks.Restart();
  QTest::qWait(1500);
  EXPECT_FALSE(dock.filterPending());
  EXPECT_TRUE(dock.reading());
  // A loaded machine may hold a tick up a little; a wait for the database holds it 30 s.
  EXPECT_LT(ticks.longestGap(), 1000);
  cancel->click();
  EXPECT_FALSE(dock.reading());
  EXPECT_FALSE(cancel->isVisible());
  EXPECT_TRUE(message->text().startsWith(QStringLiteral("Not read: cancelled"))) << message->text().toStdString();
}

// A station's file held by a writer: the dock says it is reading, with Cancel, while the window
// goes on handling its events; a DUT typed meanwhile wins over the older read; once the writer
// lets go the records it asks for show.
TEST_F(RecordsDockTool, AStationFileHeldByAWriterNeverStopsTheWindow) {
  HeldStationFile writer(path_);
  ASSERT_TRUE(writer.held());
  RecordsDock dock(nullptr);
  dock.show();
  auto* message = dock.findChild<QLabel*>(QStringLiteral("recordsMessage"));
  auto* cancel = dock.findChild<QPushButton*>(QStringLiteral("cancelReading"));
  EventTicks ticks;
  const qint64 before = ticks.elapsed();
  dock.SetSource(path_, "");
  EXPECT_LT(ticks.elapsed() - before, 1000) << "SetSource waited for the file";
  EXPECT_TRUE(dock.reading());
  EXPECT_TRUE(message->text().startsWith(QStringLiteral("Reading "))) << message->text().toStdString();
  EXPECT_TRUE(cancel->isVisible());

  QTest::keyClicks(dock.findChild<QLineEdit*>(QStringLiteral("dutFilter")), QStringLiteral("PK-5"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dock.filterPending(); }));
  ticks.Restart();
  // A few dozen ticks of the event loop while both reads wait for the writer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 30; }));
  EXPECT_TRUE(dock.reading());
  EXPECT_TRUE(dock.shown().empty());
  // A loaded machine may hold a tick up a little; a read on the GUI thread holds it for seconds.
  EXPECT_LT(ticks.longestGap(), 1000);

  writer.Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !dock.reading(); }, 10000));
  ASSERT_EQ(dock.shown().size(), 1U) << message->text().toStdString();
  EXPECT_EQ(dock.shown().front().meta.dut, "PK-5");
  EXPECT_TRUE(message->text().startsWith(QStringLiteral("1 record in "))) << message->text().toStdString();
  EXPECT_FALSE(cancel->isVisible());
}

// A dock closed while its read waits for a writer: the read ends on its own thread and its result
// goes nowhere.
TEST_F(RecordsDockTool, ADockClosedWhileItReadsLetsTheReadEnd) {
  // Reads of earlier tests (a line database's) may still be ending.
  const int before = RecordsDock::ReadsUnderWay();
  HeldStationFile writer(path_);
  ASSERT_TRUE(writer.held());
  auto dock = std::make_unique<RecordsDock>(nullptr);
  dock->SetSource(path_, "");
  ASSERT_TRUE(dock->reading());
  EXPECT_GT(RecordsDock::ReadsUnderWay(), before - 1);
  dock.reset();
  writer.Release();
  EXPECT_TRUE(QTest::qWaitFor([&] { return RecordsDock::ReadsUnderWay() <= before; }, 10000));
  QCoreApplication::processEvents();  // an answer posted to the dock that has gone is dropped
}

// Refreshes asked for while an operation runs wait for its end, and come as one.
TEST_F(RecordsDockTool, RefreshWaitsForTheRunningOperation) {
  RecordsDock dock(nullptr);
  dock.SetSource(path_, "");
  ASSERT_TRUE(Read(dock));
  ASSERT_EQ(dock.shown().size(), std::size(kPacks));
  dock.SetOperationRunning(true);
  Pack later = kPacks[0];
  later.id = "10000000-0000-4000-8000-000000000007";
  later.started = "2026-12-12T08:00:00Z";
  records::OpenRecordStore(path_, records::OpenMode::Write)->PutRecord(PackRecord(later));
  for (int i = 0; i < 3; ++i) dock.RefreshSoon();
  QTest::qWait(800);  // past the refresh's delay: still nothing read while the operation runs
  EXPECT_EQ(dock.shown().size(), std::size(kPacks));
  dock.SetOperationRunning(false);
  EXPECT_TRUE(QTest::qWaitFor([&] { return dock.shown().size() == std::size(kPacks) + 1; }));
}

// The as-found restore through the dock, onto a simulated gauge that holds what PK-1's record left,
// with the control loaded from the plugin as the window loads it.
class AsFoundRestoreTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    loader_.setFileName(TestAppDir() + QStringLiteral("/plugins/libkv61730cal_view.so"));
    auto* plugin = qobject_cast<ControlPlugin*>(loader_.instance());
    ASSERT_NE(plugin, nullptr) << loader_.errorString().toStdString();
    hosted_ = plugin->CreateControl(&window_, &clock_, &clock_);
    ASSERT_NE(hosted_, nullptr);
    gauge_ = std::make_shared<SimulatedGauge>(Scenario{});
    const Row onGauge = GaugeRow(*gauge_);
    auto store = records::OpenRecordStore(path_, records::OpenMode::Write);
    auto record = [&](const char* id, const char* dut) {
      records::Record r = PackRecord({id, "2026-12-10T08:00:00Z", dut, "A", 0});
      r.entries[0].asFound = asFound_;
      r.entries[0].asLeft = onGauge;
      return r;
    };
    store->PutRecord(record(kRestorable, "PK-1"));
    records::Record noRow = record("20000000-0000-4000-8000-000000000002", "PK-1");
    noRow.entries[0].asFound.reset();
    noRow.entries[0].asLeft.reset();
    store->PutRecord(noRow);
    records::Record otherModel = record("20000000-0000-4000-8000-000000000003", "PK-1");
    otherModel.identity.version = "08";
    store->PutRecord(otherModel);
    records::Record otherPack = record("20000000-0000-4000-8000-000000000004", "PK-1");
    otherPack.entries[0].asLeft = CcOffsetRow(-900);
    store->PutRecord(otherPack);
  }

  // Restores `id` with the dock's button; the boxes the operator saw.
  std::vector<MessageBoxCloser::Box> RestoreInDock(const std::string& id, std::optional<std::string> dut,
                                                   QMessageBox::StandardButton answer,
                                                   const std::function<void()>& beforeClick = {}) {
    RecordsDock dock(nullptr);
    dock.SetSource(path_, "");
    EXPECT_TRUE(Read(dock));
    // The window's control has started up on its gauge.
    auto link = std::make_shared<SwitchedLink>(gauge_);
    hosted_->control().AttachToHost(link);
    AsFoundRestore what;
    what.location = path_;
    what.control = &hosted_->control();
    what.controlLink = link;
    what.gauge = gauge_;
    what.clock = &clock_;
    what.meta = {"", "station-2", "bob", "sim", "tessaro test"};
    what.dut = std::move(dut);
    dock.SetRestore([&](const records::Record& record) { RestoreAsFound(&dock, what, record); });
    auto* list = dock.findChild<QTableWidget*>(QStringLiteral("recordList"));
    for (int row = 0; row < list->rowCount(); ++row) {
      if (dock.shown()[static_cast<std::size_t>(row)].id == id) list->setCurrentCell(row, 0);
    }
    EXPECT_EQ(dock.shown()[static_cast<std::size_t>(list->currentRow())].id, id);
    auto* restore = dock.findChild<QPushButton*>(QStringLiteral("restoreAsFound"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return restore->isEnabled(); })) << "the selected record is read";
    if (beforeClick) beforeClick();
    MessageBoxCloser closer(answer);
    restore->click();
    return closer.boxes();
  }

  // calrec restore of `id` onto a fresh simulated gauge: its status and its reason.
  std::pair<int, std::string> CalrecRestore(const std::string& id, const std::optional<std::string>& dut) {
    std::vector<std::string> arguments = {"--records", path_, "restore", id, "--gauge", "sim",
                                          "--appdir", TestAppDir().toStdString(), "--yes"};
    if (dut) arguments.insert(arguments.end(), {"--dut", *dut});
    std::istringstream in;
    std::ostringstream out, err;
    const int status = calrec::RunCalrec(arguments, in, out, err);
    std::string why = err.str();
    if (why.starts_with("calrec: ")) why.erase(0, 8);
    while (!why.empty() && why.back() == '\n') why.pop_back();
    return {status, why};
  }

  static constexpr const char* kRestorable = "20000000-0000-4000-8000-000000000001";
  QWidget window_;
  VirtualClock clock_;
  QPluginLoader loader_;
  std::unique_ptr<HostedControl> hosted_;
  QTemporaryDir dir_;
  std::string path_ = dir_.filePath(QStringLiteral("records.sqlite")).toStdString();
  std::shared_ptr<SimulatedGauge> gauge_;
  Row asFound_ = CcOffsetRow(-1234);
};

TEST_F(AsFoundRestoreTest, RefusesWhatCalrecRefuses) {
  const Row before = GaugeRow(*gauge_);
  const struct {
    const char* id;
    std::optional<std::string> dut;
    const char* why;
  } refused[] = {
      {"20000000-0000-4000-8000-000000000002", std::nullopt, "holds no as-found row"},
      {"20000000-0000-4000-8000-000000000003", std::nullopt, "differs from the record's"},
      {"20000000-0000-4000-8000-000000000004", std::nullopt, "another pack, or changed since"},
      {kRestorable, "PK-9", "is of dut 'PK-1', not 'PK-9'"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.why);
    const auto [status, why] = CalrecRestore(c.id, c.dut);
    ASSERT_EQ(status, 1);
    ASSERT_NE(why.find(c.why), std::string::npos) << why;
    const auto boxes = RestoreInDock(c.id, c.dut, QMessageBox::Yes);
    ASSERT_EQ(boxes.size(), 1U) << "no question before a refusal";
    EXPECT_EQ(boxes[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(boxes[0].text.contains(QString::fromStdString(why))) << boxes[0].text.toStdString();
    EXPECT_EQ(GaugeRow(*gauge_), before);
  }
}

TEST_F(AsFoundRestoreTest, AsksFirstAndWritesOnlyWhenTheOperatorSaysYes) {
  const Row before = GaugeRow(*gauge_);
  const auto declined = RestoreInDock(kRestorable, "PK-1", QMessageBox::No);
  ASSERT_EQ(declined.size(), 2U);
  EXPECT_EQ(declined[0].icon, QMessageBox::Question);
  EXPECT_EQ(declined[0].text,
            QStringLiteral("Write the as-found row of record %1 to the gauge?").arg(QString::fromLatin1(kRestorable)));
  EXPECT_TRUE(declined[1].text.contains(QStringLiteral("not confirmed; nothing written"))) << declined[1].text.toStdString();
  EXPECT_EQ(GaugeRow(*gauge_), before);

  const auto confirmed = RestoreInDock(kRestorable, "PK-1", QMessageBox::Yes);
  ASSERT_EQ(confirmed.size(), 2U);
  EXPECT_EQ(confirmed[1].icon, QMessageBox::Information) << confirmed[1].text.toStdString();
  EXPECT_EQ(GaugeRow(*gauge_), asFound_);
  // The restore is a record of its own, of the restored record's DUT.
  const auto newest = records::OpenRecordStore(path_, records::OpenMode::Existing)->List({}).front();
  EXPECT_TRUE(confirmed[1].text.contains(QString::fromStdString("record " + newest.id + " pass")))
      << confirmed[1].text.toStdString();
  EXPECT_EQ(newest.meta.dut, "PK-1");
  EXPECT_EQ(newest.meta.station, "station-2");
}

// The record is read again for the restore while another program holds the records: a box says
// so while the window goes on handling its events, and the restore goes on once it lets go.
TEST_F(AsFoundRestoreTest, AHeldRecordsFileIsWaitedForBehindABox) {
  std::unique_ptr<HeldStationFile> writer;
  bool waited = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || modal->objectName() != QStringLiteral("restoreReading") || !writer) return;
    waited = true;
    writer->Release();
  });
  watch.start(20);
  const auto boxes = RestoreInDock(kRestorable, "PK-1", QMessageBox::Yes, [&] {
    writer = std::make_unique<HeldStationFile>(path_);
    ASSERT_TRUE(writer->held());
  });
  EXPECT_TRUE(waited);
  ASSERT_EQ(boxes.size(), 2U);
  EXPECT_EQ(boxes[0].icon, QMessageBox::Question);
  EXPECT_EQ(boxes[1].icon, QMessageBox::Information) << boxes[1].text.toStdString();
  EXPECT_EQ(GaugeRow(*gauge_), asFound_);
}

TEST_F(AsFoundRestoreTest, IsClosedWhileAnOperationRunsOrWithoutAGauge) {
  RecordsDock dock(nullptr);
  dock.SetSource(path_, "");
  ASSERT_TRUE(Read(dock));
  auto* restore = dock.findChild<QPushButton*>(QStringLiteral("restoreAsFound"));
  EXPECT_FALSE(restore->isEnabled()) << "no gauge to restore onto";
  dock.SetRestore([](const records::Record&) {});
  EXPECT_TRUE(restore->isEnabled());
  dock.SetOperationRunning(true);
  EXPECT_FALSE(restore->isEnabled());
  dock.SetOperationRunning(false);
  EXPECT_TRUE(restore->isEnabled());
}

}  // namespace
}  // namespace kv
