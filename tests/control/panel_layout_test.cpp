// The panel's layout table: rows the view can build in one pass, each control once.
#include "control/panel_layout.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>

namespace kv {
namespace {

// The view creates each control inside its parent's widget as it walks the rows and skips one whose
// parent it has not made yet: a row placed before its parent would silently vanish from the window.
TEST(PanelLayout, EveryParentComesBeforeItsChildrenAndEveryNameOnce) {
  const auto layout = PanelLayout();
  ASSERT_FALSE(layout.empty());
  EXPECT_EQ(layout.front().kind, ControlKind::Panel);
  EXPECT_EQ(layout.front().parent, "");

  std::set<std::string_view> made;
  for (const ControlRow& row : layout) {
    SCOPED_TRACE(row.name);
    if (&row != &layout.front()) {
      EXPECT_NE(row.kind, ControlKind::Panel);
      EXPECT_TRUE(made.contains(row.parent)) << "parent " << row.parent << " is not an earlier row";
    }
    EXPECT_TRUE(made.insert(row.name).second) << "a second row with this name";
  }
}

// A tab page belongs to the tab control and names one of its tabs.
TEST(PanelLayout, TabPagesNameATabOfTheirTabControl) {
  const auto layout = PanelLayout();
  for (const ControlRow& row : layout) {
    if (!row.properties.tabPage) continue;
    SCOPED_TRACE(row.name);
    const ControlRow* parent = nullptr;
    for (const ControlRow& candidate : layout) {
      if (candidate.name == row.parent) parent = &candidate;
    }
    ASSERT_NE(parent, nullptr);
    EXPECT_EQ(parent->kind, ControlKind::TabControl);
    EXPECT_GE(*row.properties.tabPage, 0);
    EXPECT_LT(static_cast<std::size_t>(*row.properties.tabPage), parent->properties.tabCaptions.size());
  }
}

}  // namespace
}  // namespace kv
