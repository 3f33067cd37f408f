// The calibration panel as a model: every control's state, which the logic reads and writes
// and the views draw. Positions and sizes are in twips.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

enum class ControlKind { Panel, Timer, CheckBox, TabControl, ImageList, Label, PictureBox, Frame, Button, Picture, TextBox };

// A colour as the form keeps it: an RGB value or one of the system colours.
struct Colour {
  enum class Kind { Rgb, WindowText, ButtonFace, Window };
  Kind kind = Kind::Rgb;
  std::uint32_t rgb = 0;  // 0xRRGGBB
  static Colour Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return {Kind::Rgb, (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) | b};
  }
  static Colour System(Kind k) { return {k, 0}; }
  bool operator==(const Colour&) const = default;
};

struct Font {
  std::string face = "MS Sans Serif";
  double size = 8.25;
  bool bold = false;
  bool operator==(const Font&) const = default;
};

enum class Alignment { Left, Right, Center };

struct Control {
  std::string name;    // control arrays keep their index: "txtMeasTemp(1)"
  ControlKind kind = ControlKind::Label;
  std::string parent;  // containing control; empty for the panel itself
  int tabPage = -1;    // for the tab control's direct children: the tab they belong to
  std::string text;    // caption or text
  int left = 0, top = 0, width = 0, height = 0;
  Font font;
  Colour back = Colour::Rgb(224, 224, 224);
  Colour fore = Colour::System(Colour::Kind::WindowText);
  bool transparent = false;
  bool border = true;
  bool autoSize = false;
  Alignment alignment = Alignment::Left;
  std::string toolTip;
  int maxLength = 0;   // characters (TextLength); 0: no limit
  bool locked = false;
  int value = 0;       // check boxes: 0 unchecked, 1 checked, 2 greyed
  bool enabled = true;
  bool visible = true;
  int interval = 0;    // timer, ms
  int tab = 0;         // tab control: the selected tab
  std::vector<std::string> tabCaptions;
  std::string tag;
};

// A text's length as a text box counts it against its maximum: in characters (UTF-8 code points),
// so "é€" is 2; a byte that is not part of a well-formed sequence counts as one character.
std::size_t TextLength(std::string_view text);

// What changed, for the views: the control's name.
using PanelObserver = std::function<void(const Control&)>;

class Panel {
 public:
  // The panel in its design-time state.
  Panel();

  // Throws std::out_of_range for a name the panel does not have.
  const Control& Get(std::string_view name) const;
  const Control* Find(std::string_view name) const;
  const std::vector<Control>& controls() const { return controls_; }

  void SetText(std::string_view name, std::string text);
  void SetValue(std::string_view name, int value);
  void SetEnabled(std::string_view name, bool enabled);
  void SetVisible(std::string_view name, bool visible);
  void SetLeft(std::string_view name, int left);
  void SetTop(std::string_view name, int top);
  void SetWidth(std::string_view name, int width);
  void SetHeight(std::string_view name, int height);
  void SetTab(int tab);
  void SetTimer(bool enabled, int interval);

  const std::string& Text(std::string_view name) const { return Get(name).text; }
  int Value(std::string_view name) const { return Get(name).value; }

  // Every change is reported; several observers may listen (a view and a driver).
  void Subscribe(PanelObserver observer) { observers_.push_back(std::move(observer)); }

 private:
  Control& Mutable(std::string_view name);
  template <typename Fn>
  void Change(std::string_view name, Fn&& fn);

  std::vector<Control> controls_;
  std::vector<PanelObserver> observers_;
};

// The names of the panel's own parts.
namespace ctl {
inline constexpr std::string_view kPanel = "NBCal";
inline constexpr std::string_view kTimer = "tmrScan";
inline constexpr std::string_view kTabs = "SStabCal";
inline constexpr std::string_view kUpdates = "chkUpdates";
inline constexpr std::string_view kVersion = "txtVersion";
inline constexpr std::string_view kPage0 = "picCalibration(0)";
inline constexpr std::string_view kPage1 = "picCalibration(1)";
inline constexpr std::string_view kVTCaption = "lblVTCalibration";
inline constexpr std::string_view kLoadingLabel = "lblCalibration(2)";
inline constexpr std::string_view kBtnCalibrate = "btnCalibrate";
inline constexpr std::string_view kBtnCCOffset = "btnCalCCCounter";
inline constexpr std::string_view kBtnBoardOffset = "btnBoardOffset";
inline constexpr std::string_view kBtnPackCurrent = "btnPackCurrent";
inline constexpr std::string_view kBtnPage1 = "btncalpg1";
inline constexpr std::string_view kBtnPage2 = "btncalpage2";
inline constexpr std::string_view kChkVoltage = "chkVoltageCal";
inline constexpr std::string_view kChkTemp0 = "chkTemp(0)";
inline constexpr std::string_view kChkTemp1 = "chkTemp(1)";
inline constexpr std::string_view kDoneVT = "imgCalDoneBox";
inline constexpr std::string_view kDoneCC = "imageCCOffsetDone";
inline constexpr std::string_view kDoneBoard = "ImgBoardOffset";
inline constexpr std::string_view kDonePack = "ImgPackCurrent";
inline constexpr std::string_view kMeasVoltage = "txtCalMeasVoltage(0)";
inline constexpr std::string_view kActualVoltage = "txtVoltage(0)";
inline constexpr std::string_view kMeasTemp0 = "txtMeasTemp(0)";
inline constexpr std::string_view kMeasTemp1 = "txtMeasTemp(1)";
inline constexpr std::string_view kActualTemp0 = "txtActualTemp(0)";
inline constexpr std::string_view kActualTemp1 = "txtActualTemp(1)";
inline constexpr std::string_view kMeasCurrent = "txtMeasuredCurrent";
inline constexpr std::string_view kActualCurrent = "txtActualCurrent";
}  // namespace ctl

inline constexpr int kScanIntervalMs = 2000;

}  // namespace kv
