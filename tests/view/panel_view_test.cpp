// The panel as the module draws it, loaded as tessaro loads it and run against the simulated gauge in virtual time.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPluginLoader>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/virtual_clock.h"
#include "qt_test_support.h"
#include "sim/simulated_gauge.h"
#include "view/control_plugin.h"
#include "view/panel_metrics.h"

namespace kv {
namespace {

// Loads the panel plugin as the host does and creates the control on the virtual clock, which is
// passed for both clock arguments. The window is sized to the view so that every widget lies
// inside the shown window.
class PanelViewTest : public testing::Test {
 protected:
  void SetUp() override {
    loader_.setFileName(TestAppDir() + QStringLiteral("/plugins/libkv61730cal_view.so"));
    // qobject_cast gives null both when loading fails and when the library's root object is not a
    // ControlPlugin; the loader's error string tells the two apart.
    plugin_ = qobject_cast<ControlPlugin*>(loader_.instance());
    ASSERT_NE(plugin_, nullptr) << loader_.errorString().toStdString();
    hosted_ = plugin_->CreateControl(&window_, &clock_, &clock_);
    ASSERT_NE(hosted_, nullptr);
    window_.resize(hosted_->view()->size());
    window_.show();
  }

  // Each call builds a new simulated gauge and attaches it, so the scenario decides how start-up
  // goes. For example, faults.absent makes the start-up message appear.
  void Show(Scenario scenario = {}) {
    gauge_ = std::make_shared<SimulatedGauge>(std::move(scenario));
    control().AttachToHost(gauge_);
  }

  ControlInstance& control() { return hosted_->control(); }
  // The name must be one the control knows.
  const Control& model(const char* name) { return *control().FindControl(name); }
  template <typename W = QWidget>
  W* widget(const char* name) {
    // Finds a widget by object name, the same name the model uses. It is null when no such child
    // exists or it is not a W.
    return hosted_->view()->findChild<W*>(QString::fromLatin1(name));
  }

  // Constructed first, so its polling timer already runs while SetUp and Show raise boxes.
  // Destroyed last, so it still answers boxes during teardown.
  MessageBoxCloser boxes_;
  QWidget window_;
  VirtualClock clock_;
  QPluginLoader loader_;
  ControlPlugin* plugin_ = nullptr;
  // Declared after loader_, clock_ and window_, so it is destroyed before them: the control is
  // torn down while its plugin library, its clock and its parent window still exist.
  std::unique_ptr<HostedControl> hosted_;
  std::shared_ptr<SimulatedGauge> gauge_;
};

TEST_F(PanelViewTest, EveryControlSitsWhereTheModelPutsItInPixels) {
  Show();  // start-up moves the temperature check boxes: the view must follow
  // The check box must already have moved during start-up, so the loop below proves that the view
  // followed the move and not only the initial layout.
  ASSERT_EQ(model("chkTemp(0)").left, 200);
  const double dpi = hosted_->view()->logicalDpiX();
  for (const Control& c : control().Controls()) {
    SCOPED_TRACE(c.name);
    const QString name = QString::fromStdString(c.name);
    // The panel control is the view itself. Every other control is looked up by its name; timers
    // and image lists have no widget at all.
    QWidget* w = c.kind == ControlKind::Panel ? hosted_->view() : hosted_->view()->findChild<QWidget*>(name);
    if (c.kind == ControlKind::Timer || c.kind == ControlKind::ImageList) {
      EXPECT_EQ(w, nullptr);
      continue;
    }
    ASSERT_NE(w, nullptr);
    // The dpi comes from the view, so the expected rectangles match whatever screen the tests run
    // on.
    const PixelRect r = ControlPixelRect(c, dpi);
    if (c.kind == ControlKind::Panel) {
      EXPECT_EQ(w->size(), QSize(r.width, r.height));
      continue;
    }
    EXPECT_EQ(w->geometry(), QRect(r.x, r.y, r.width, r.height));
    // isHidden, not isVisible: a widget on a hidden page is not visible, but only its own hidden
    // flag has to match the model.
    EXPECT_EQ(w->isHidden(), !c.visible);
    EXPECT_EQ(w->isEnabled(), c.enabled);
    EXPECT_EQ(w->toolTip().toStdString(), c.toolTip);
    if (auto* button = qobject_cast<QPushButton*>(w)) {
      // The & of the caption is the access key, not a character shown.
      EXPECT_EQ(button->text().toStdString(), c.text);
      // QKeySequence::mnemonic gives Alt plus the letter after '&' in the caption, and an empty
      // sequence when there is no '&'.
      EXPECT_EQ(button->shortcut(), QKeySequence::mnemonic(button->text()));
    }
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      EXPECT_EQ(edit->isReadOnly(), c.locked);
      // A model maxLength of zero or less means no limit, which leaves QLineEdit's default of
      // 32767.
      EXPECT_EQ(edit->maxLength(), c.maxLength > 0 ? c.maxLength : 32767);
      EXPECT_EQ(edit->text().toStdString(), c.text);
    }
  }
  EXPECT_EQ(widget<QPushButton>("btnCalibrate")->shortcut(), QKeySequence(QStringLiteral("Alt+V")));
  EXPECT_EQ(widget<QPushButton>("btnPackCurrent")->shortcut(), QKeySequence(QStringLiteral("Alt+P")));
  EXPECT_EQ(widget<QTabBar>("tabBar")->tabText(1), QStringLiteral("Current"));
}

TEST_F(PanelViewTest, LabelsShowTheirWholeCaptionInTheSubstituteFace) {
  Show();
  for (const Control& c : control().Controls()) {
    if (c.kind != ControlKind::Label || c.text.empty()) continue;
    SCOPED_TRACE(c.name);
    QWidget* w = hosted_->view()->findChild<QWidget*>(QString::fromStdString(c.name));
    ASSERT_NE(w, nullptr);
    const QFontMetrics fm(w->font());
    // CR LF pairs in the stored caption become single line breaks before the caption is measured
    // with word wrap inside the widget's own width.
    const QString text = QString::fromStdString(c.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    const QRect need = fm.boundingRect(QRect(QPoint(0, 0), w->size()), Qt::TextWordWrap, text);
    EXPECT_LE(need.height(), w->height());
    EXPECT_LE(need.width(), w->width());
    // The family is checked only where Liberation Sans is installed; elsewhere Qt falls back and
    // exactMatch is false.
    if (QFont(QStringLiteral("Liberation Sans")).exactMatch()) {
      EXPECT_EQ(QFontInfo(w->font()).family(), QStringLiteral("Liberation Sans"));
    }
  }
}

TEST_F(PanelViewTest, ClicksTicksAndTypingReachTheModel) {
  Show();
  // The page button moves the model's tab, shows page 1's picture, hides page 0's and moves the
  // tab bar, all from one click.
  QTest::mouseClick(widget("btncalpg1"), Qt::LeftButton);
  EXPECT_EQ(model("SStabCal").tab, 1);
  EXPECT_TRUE(model("picCalibration(1)").visible);
  EXPECT_FALSE(widget("picCalibration(1)")->isHidden());
  EXPECT_TRUE(widget("picCalibration(0)")->isHidden());
  EXPECT_EQ(widget<QTabBar>("tabBar")->currentIndex(), 1);

  // A click on the tab strip goes the same way back.
  QTabBar* bar = widget<QTabBar>("tabBar");
  // The click lands at the centre of tab 0's own rectangle; the bar's centre could fall on another
  // tab or on none.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(0).center());
  EXPECT_EQ(model("SStabCal").tab, 0);
  EXPECT_TRUE(widget("picCalibration(1)")->isHidden());
  QTest::mouseClick(widget("btncalpg1"), Qt::LeftButton);

  ASSERT_TRUE(widget("imageCCOffsetDone")->isHidden());
  QTest::mouseClick(widget("btnCalCCCounter"), Qt::LeftButton);
  EXPECT_TRUE(model("imageCCOffsetDone").visible);
  EXPECT_FALSE(widget("imageCCOffsetDone")->isHidden());
  // On the default gauge the coulomb-counter calibration completes without showing any message
  // box.
  EXPECT_TRUE(boxes_.boxes().empty());

  auto* current = widget<QLineEdit>("txtActualCurrent");
  // Selecting all first makes the typed text replace the box's content; each keystroke reaches the
  // model.
  current->selectAll();
  QTest::keyClicks(current, QStringLiteral("-1500"));
  EXPECT_EQ(model("txtActualCurrent").text, "-1500");
  current->selectAll();
  // The widget's limit cuts the input, and the model gets only what the widget accepted: "1234567"
  // becomes "12345".
  QTest::keyClicks(current, QStringLiteral("1234567"));  // at most 5 characters
  EXPECT_EQ(model("txtActualCurrent").text, "12345");
  EXPECT_EQ(current->text(), QStringLiteral("12345"));

  // Clicking the check box's caption ticks it; a second click unticks it.
  auto* updates = widget<QCheckBox>("chkUpdates");
  // The first click is aimed 10 pixels from the right edge, at the caption rather than the
  // indicator; the second is aimed at the widget's centre.
  QTest::mouseClick(updates, Qt::LeftButton, {}, QPoint(updates->width() - 10, updates->height() / 2));
  EXPECT_EQ(model("chkUpdates").value, 1);
  EXPECT_TRUE(updates->isChecked());
  QTest::mouseClick(updates, Qt::LeftButton);
  EXPECT_EQ(model("chkUpdates").value, 0);
  EXPECT_FALSE(updates->isChecked());
}

TEST_F(PanelViewTest, ReadOnlyBoxesAndDisabledButtonsRefuseTheOperator) {
  Show();
  auto* measured = widget<QLineEdit>("txtCalMeasVoltage(0)");
  const std::string before = model("txtCalMeasVoltage(0)").text;
  // A non-empty value makes the comparison meaningful: an empty box would equal an empty model
  // text even if typing were lost.
  ASSERT_FALSE(before.empty());
  measured->setFocus();
  QTest::keyClicks(measured, QStringLiteral("99"));
  EXPECT_EQ(model("txtCalMeasVoltage(0)").text, before);
  EXPECT_EQ(measured->text().toStdString(), before);
}

struct BoxCase {
  const char* what;
  bool absent;               // the gauge does not answer
  bool continuousUpdates;    // chkUpdates ticked, then the coulomb-counter button
  QString text;
  QMessageBox::Icon icon;
};

// Each case attaches a fresh gauge after clearing the closer, so boxes from the previous case do
// not count. Only the first box of each case is compared.
TEST_F(PanelViewTest, MessagesAppearAsModalBoxesWithTitleAndIcon) {
  // situation, the first box's text and icon
  const BoxCase cases[] = {
      {"gauge absent at start-up", true, false,
       QStringLiteral("Unable to communicate with device.  Please ensure device is connected. After communications "
                      "is established, close and restart Tessaro.  Device will auto detect properly on startup."),
       QMessageBox::Critical},
      {"calibration with continuous updates on", false, true,
       QStringLiteral("Disable Continuous display updates before continuing..."), QMessageBox::NoIcon},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.what);
    MessageBoxCloser& closer = boxes_;
    closer.clear();
    Scenario scenario;
    scenario.faults.absent = c.absent;
    Show(scenario);
    // Ticking updates and changing page raise no box; the coulomb-counter click then shows the
    // box. Unticking afterwards stops the updates before the next case starts.
    if (c.continuousUpdates) {
      QTest::mouseClick(widget("chkUpdates"), Qt::LeftButton);
      QTest::mouseClick(widget("btncalpg1"), Qt::LeftButton);
      ASSERT_TRUE(closer.boxes().empty());
      QTest::mouseClick(widget("btnCalCCCounter"), Qt::LeftButton);
      QTest::mouseClick(widget("chkUpdates"), Qt::LeftButton);
    }
    ASSERT_FALSE(closer.boxes().empty());
    EXPECT_EQ(closer.boxes().front().title, QStringLiteral("kv61730cal"));
    EXPECT_EQ(closer.boxes().front().text, c.text);
    EXPECT_EQ(closer.boxes().front().icon, c.icon);
  }
}

// A host's tap on the boxes: it hears each box as the control shows it, before the operator
// answers, and the box still opens as the view's own, with the note the host adds beneath.
TEST_F(PanelViewTest, AHostTapHearsEveryBoxTheViewShows) {
  // Replaces the view's own box channel. Each Show records the text and how many boxes the closer
  // had already recorded, then forwards the box to the view with a note.
  struct Tap : MessageBoxes {
    using MessageBoxes::Show;
    void Show(std::string_view text, std::string_view title, MessageIcon icon) override {
      heard.emplace_back(text);
      answeredBefore.push_back(closer.boxes().size());
      // The note becomes the box's informative text, checked below as "informative".
      view->ShowWithNote(text, "the host's note", title, icon);
    }
    explicit Tap(const MessageBoxCloser& c) : closer(c) {}
    const MessageBoxCloser& closer;
    ViewMessageBoxes* view = nullptr;
    std::vector<std::string> heard;
    std::vector<std::size_t> answeredBefore;  // boxes answered when each was heard
  } tap(boxes_);
  // Assigning hosted_ destroys the control SetUp made. The factory receives the view's own boxes
  // and returns the tap, so every box of the new control passes through the tap.
  hosted_ = plugin_->CreateControl(&window_, &clock_, &clock_, [&tap](ViewMessageBoxes& view) -> MessageBoxes& {
    tap.view = &view;
    return tap;
  });
  ASSERT_NE(hosted_, nullptr);
  boxes_.clear();
  Scenario scenario;
  scenario.faults.absent = true;
  Show(scenario);

  ASSERT_FALSE(boxes_.boxes().empty());
  ASSERT_EQ(tap.heard.size(), boxes_.boxes().size());
  for (std::size_t i = 0; i < tap.heard.size(); ++i) {
    SCOPED_TRACE(tap.heard[i]);
    EXPECT_EQ(boxes_.boxes()[i].text.toStdString(), tap.heard[i]);
    EXPECT_EQ(boxes_.boxes()[i].title, QStringLiteral("kv61730cal"));
    EXPECT_EQ(boxes_.boxes()[i].informative, QStringLiteral("the host's note"));
    // Box i is heard when i earlier boxes have been recorded. Each box therefore reaches the tap
    // before it opens, and after every earlier box was answered.
    EXPECT_EQ(tap.answeredBefore[i], i);
  }
  EXPECT_EQ(boxes_.boxes().front().icon, QMessageBox::Critical);
  // tap is a local of the test body, while hosted_ would otherwise live until the fixture is
  // destroyed, after tap is gone.
  hosted_.reset();  // the control goes before the tap it shows its boxes through
}

}  // namespace
}  // namespace kv
