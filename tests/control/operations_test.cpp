// The table of operations against the panel it drives: a button or done mark named wrong would
// leave a calibration unstarted, unrecorded, or judged failed when it succeeded.
#include "control/operations.h"

#include <gtest/gtest.h>

#include <set>

#include "control/panel_layout.h"

namespace kv {
namespace {

const ControlRow* LayoutRow(std::string_view name) {
  for (const ControlRow& row : PanelLayout()) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

TEST(Operations, EachCalibrationHasItsOwnButtonAndDoneMarkOnThePanel) {
  std::set<std::string_view> buttons, marks, kinds;
  for (const OperationRow& row : Operations()) {
    SCOPED_TRACE(row.button);
    EXPECT_GT(row.expectedMs, 0);
    EXPECT_EQ(&RowOf(row.operation), &row);
    if (!IsCalibration(row.operation)) {
      EXPECT_TRUE(row.doneMark.empty() && row.entryKind.empty());
      continue;
    }
    const ControlRow* button = LayoutRow(row.button);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->kind, ControlKind::Button);
    const ControlRow* mark = LayoutRow(row.doneMark);
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->kind, ControlKind::Picture);
    EXPECT_EQ(OperationOfButton(row.button), row.operation);
    EXPECT_NE(row.handler, nullptr);
    // The page the table says is the page the button's frame lies on.
    const ControlRow* frame = LayoutRow(button->parent);
    ASSERT_NE(frame, nullptr);
    const ControlRow* page = LayoutRow(frame->parent);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->properties.tabPage, row.tab);
    EXPECT_TRUE(buttons.insert(row.button).second && marks.insert(row.doneMark).second &&
                kinds.insert(row.entryKind).second)
        << "shared with another calibration";
  }
  EXPECT_EQ(buttons.size(), 4u);
}

TEST(Operations, StartUpAndReadingAreNotCalibrationsAndOtherButtonsStartNone) {
  EXPECT_FALSE(IsCalibration(Operation::StartUp));
  EXPECT_FALSE(IsCalibration(Operation::Reading));
  for (std::string_view name : {"btncalpg1", "btncalpage2", "", "btnboardoffset"}) {
    EXPECT_EQ(OperationOfButton(name), std::nullopt) << name;
  }
}

}  // namespace
}  // namespace kv
