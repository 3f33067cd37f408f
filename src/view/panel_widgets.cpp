// The widgets the panel is drawn with where Qt's own do not look or wrap as the form's controls did.
#include "view/panel_widgets.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <algorithm>

namespace kv {

namespace {

// Smallest share of the design size a caption may shrink to, and the step.
constexpr qreal kSmallestFontShare = 0.75;
// Each step is a quarter point, so a 10 pt caption is tried at 10, 9.75 and so on down to 7.5,
// which makes eleven sizes.
constexpr qreal kFontStepPoints = 0.25;
// Space between a frame's left edge and its caption, and around the caption.
constexpr int kFrameCaptionIndent = 7;
// The caption's background fill reaches this far past the text on either side, so the text itself
// starts at 7 + 2 = 9 px from the frame's left edge.
constexpr int kFrameCaptionPadding = 2;
// Space kept free for the bevel around a button's caption.
constexpr int kButtonCaptionMarginX = 4;
// With these margins an 80×30 button gets a 72×24 caption area.
constexpr int kButtonCaptionMarginY = 3;
// The space between the check box indicator's right edge and the start of the caption.
constexpr int kCheckCaptionGap = 4;
// Narrowest tab at the design DPI, so short captions do not make stubby tabs.
constexpr int kMinimumTabWidth = 160;

// The colour of the done mark's check stroke.
const QColor kDoneCheck(221, 0, 17);

// Asks the style whether shortcuts are underlined. The result is ORed into the drawItemText flags,
// so an '&' in a caption either underlines the next character or is hidden.
int MnemonicFlag(const QWidget* widget, const QStyleOption* option) {
  return widget->style()->styleHint(QStyle::SH_UnderlineShortcut, option, widget) != 0 ? Qt::TextShowMnemonic
                                                                                        : Qt::TextHideMnemonic;
}

// A tab strip whose tabs are as tall as the strip and at least a set width.
class StripTabBar : public QTabBar {
 public:
  // Turns off the base line under the tabs and the scroll arrows. With expanding off, tabs keep
  // their hinted widths instead of stretching across the bar.
  StripTabBar(QWidget* parent, int height) : QTabBar(parent), height_(height) {
    setDrawBase(false);
    setExpanding(false);
    setUsesScrollButtons(false);
  }

 protected:
  // The width is Qt's hint plus 16 px, but never below 160 px scaled by logical DPI over 96, so at
  // 144 DPI the minimum is 240 px. The height is always the strip height, whatever the style
  // hints.
  QSize tabSizeHint(int index) const override {
    const QSize hint = QTabBar::tabSizeHint(index);
    const int minimum = kMinimumTabWidth * logicalDpiX() / 96;
    return {std::max(hint.width() + 16, minimum), height_};
  }

 private:
  int height_;
};

}  // namespace

// Each size is measured with boundingRect inside a rectangle of the area's size and with the same
// flags, so the text wraps at the area's width. The first size whose bounds fit both ways is
// returned. A font sized in pixels (point size not positive), an empty text or an empty area
// returns `base` unchanged.
QFont FitFont(const QFont& base, const QString& text, const QSize& area, int flags) {
  const qreal designSize = base.pointSizeF();
  if (designSize <= 0 || text.isEmpty() || area.isEmpty()) return base;
  QFont font = base;
  for (qreal size = designSize; size >= designSize * kSmallestFontShare; size -= kFontStepPoints) {
    font.setPointSizeF(size);
    const QRect need = QFontMetrics(font).boundingRect(QRect(QPoint(0, 0), area), flags, text);
    if (need.width() <= area.width() && need.height() <= area.height()) return font;
  }
  // Nothing fitted, so `font` keeps the last size the loop tried, the smallest one.
  return font;
}

FrameBox::FrameBox(QWidget* parent) : QWidget(parent) {}

void FrameBox::SetCaption(const QString& caption) {
  caption_ = caption;
  update();
}

void FrameBox::SetBorder(bool border) {
  border_ = border;
  update();
}

void FrameBox::paintEvent(QPaintEvent*) {
  if (!border_) return;
  QPainter p(this);
  const QFontMetrics fm(font());
  // Half the font height, so the border's top line runs through the middle of the caption.
  const int top = fm.height() / 2;
  // An etched edge: a shadow line with a highlight line one pixel inside it.
  const QRect edge(0, top, width() - 2, height() - top - 2);
  p.setPen(QColor(160, 160, 160));
  p.drawRect(edge);
  p.setPen(Qt::white);
  p.drawRect(edge.translated(1, 1));
  if (caption_.isEmpty()) return;
  const QRect text(kFrameCaptionIndent + kFrameCaptionPadding, 0, fm.horizontalAdvance(caption_), fm.height());
  // Filling with the window colour hides the border under the caption and its padding.
  p.fillRect(text.adjusted(-kFrameCaptionPadding, 0, kFrameCaptionPadding, 0), palette().color(QPalette::Window));
  // The caption uses the Disabled colour group while the frame is disabled.
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, caption_);
}

WrapButton::WrapButton(QWidget* parent) : QPushButton(parent) {}

QRect WrapButton::CaptionRect() const {
  return rect().adjusted(kButtonCaptionMarginX, kButtonCaptionMarginY, -kButtonCaptionMarginX, -kButtonCaptionMarginY);
}

void WrapButton::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const QString caption = option.text;
  // The text is cleared before the bevel is drawn, so the style paints only the button face. The
  // caption is then drawn wrapped by drawItemText.
  option.text.clear();
  p.drawControl(QStyle::CE_PushButtonBevel, option);
  const int flags = Qt::AlignCenter | Qt::TextWordWrap | MnemonicFlag(this, &option);
  QRect area = CaptionRect();
  // While pressed, the caption moves one pixel down and to the right.
  if (isDown()) area.translate(1, 1);
  p.setFont(FitFont(font(), caption, area.size(), flags));
  style()->drawItemText(&p, area, flags, option.palette, isEnabled(), caption, QPalette::ButtonText);
}

WrapCheckBox::WrapCheckBox(QWidget* parent) : QCheckBox(parent) {}

QRect WrapCheckBox::IndicatorRect() const {
  QStyleOptionButton option;
  initStyleOption(&option);
  return style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
}

QRect WrapCheckBox::CaptionRect() const {
  // The caption starts 4 px after the indicator's right edge. Its width is clamped at 0 for a
  // widget narrower than that.
  const int left = IndicatorRect().right() + 1 + kCheckCaptionGap;
  return {left, 0, std::max(0, width() - left), height()};
}

// Any point in the widget counts as a hit. Together with the empty nextCheckState, a click emits
// clicked without changing the check state.
bool WrapCheckBox::hitButton(const QPoint& pos) const { return rect().contains(pos); }

void WrapCheckBox::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  QStyleOptionButton indicator = option;
  indicator.rect = IndicatorRect();
  p.drawPrimitive(QStyle::PE_IndicatorCheckBox, indicator);
  const int flags = static_cast<int>(Qt::AlignLeft) | static_cast<int>(Qt::AlignVCenter) | static_cast<int>(Qt::TextWordWrap) |
                    MnemonicFlag(this, &option);
  const QRect area = CaptionRect();
  p.setFont(FitFont(font(), text(), area.size(), flags));
  style()->drawItemText(&p, area, flags, option.palette, isEnabled(), text(), QPalette::WindowText);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    // The focus rectangle surrounds the caption's measured wrapped bounds, widened by 1 px on each
    // side.
    focus.rect = p.fontMetrics().boundingRect(area, flags, text()).adjusted(-1, 0, 1, 0);
    p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

DoneMark::DoneMark(QWidget* parent) : QWidget(parent) {}

void DoneMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Drawn in a unit square, scaled to the smaller side and centred.
  const qreal side = std::min(width(), height());
  p.translate((width() - side) / 2.0, (height() - side) / 2.0);
  p.scale(side, side);
  const QRectF box(0.10, 0.24, 0.64, 0.64);
  // In unit coordinates 1/side is one pixel, scaled up by side/24 once that is above 1, so a 48 px
  // mark has a 2 px edge.
  p.setPen(QPen(Qt::black, 1.0 / side * std::max<qreal>(1.0, side / 24.0)));
  p.setBrush(Qt::white);
  p.drawRect(box);
  QPainterPath check;
  check.moveTo(0.24, 0.54);
  check.lineTo(0.44, 0.76);
  check.lineTo(0.92, 0.10);
  p.setBrush(Qt::NoBrush);
  // The stroke is 0.13 of the side, so about 6 px on a 48 px mark.
  p.setPen(QPen(kDoneCheck, 0.13, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(check);
}

TabStrip::TabStrip(QWidget* parent, int stripHeight)
    : QWidget(parent), bar_(new StripTabBar(this, stripHeight)), stripHeight_(stripHeight) {
  bar_->setObjectName("tabBar");
}

// The bar spans the full width along the top at the strip's height, and is laid out again on each
// resize.
void TabStrip::resizeEvent(QResizeEvent*) { bar_->setGeometry(0, 0, width(), stripHeight_); }

void TabStrip::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  QStyleOptionTabWidgetFrame frame;
  frame.initFrom(this);
  // The frame starts one pixel above the strip's bottom, so its top line lies under the strip's
  // last pixel row.
  frame.rect = QRect(0, stripHeight_ - 1, width(), height() - stripHeight_ + 1);
  frame.shape = QTabBar::RoundedNorth;
  p.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
}

}  // namespace kv
