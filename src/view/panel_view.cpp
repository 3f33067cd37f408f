// The Qt view of the panel.
#include "view/panel_view.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSignalBlocker>

#include "view/panel_metrics.h"
#include "view/panel_widgets.h"

namespace kv {

namespace {

// The height of the tab control's strip: its pages begin this far down.
constexpr int kTabStripTwips = 450;
// A text box without a limit takes what a single-line box can hold.
constexpr int kUnlimitedTextLength = 32767;

QString ToQString(const std::string& text) {
  QString s = QString::fromStdString(text);
  // The form keeps CR LF line breaks; Qt's widgets get LF. A lone CR is left as it is.
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

QColor ToQColor(const Colour& colour) { return QColor::fromRgb(static_cast<QRgb>(DisplayRgb(colour))); }

QFont DesignFont(const Font& font) {
  QFont f(QString::fromUtf8(DisplayFace(font.face).data(), static_cast<qsizetype>(DisplayFace(font.face).size())));
  f.setStyleHint(QFont::SansSerif);  // the default sans when the face is not installed
  f.setPointSizeF(font.size);
  f.setBold(font.bold);
  return f;
}

// The word-wrap flag is kept for measuring text in FitFont; Style strips it, because a label wraps
// through setWordWrap instead.
int LabelFlags(const Control& control) {
  switch (control.alignment) {
    case Alignment::Right:
      return Qt::AlignRight | Qt::AlignTop | Qt::TextWordWrap;
    case Alignment::Center:
      return Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;
    case Alignment::Left:
      break;
  }
  return Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
}

// Windowless controls (labels, images) lie beneath the windowed ones of their container.
bool Windowless(ControlKind kind) { return kind == ControlKind::Label || kind == ControlKind::Picture; }

}  // namespace

// Widgets are made in the order Controls() lists them, and a control is skipped when its parent
// has no widget yet, so parents must come before children; children of a Timer or ImageList, which
// get no widget, are skipped too. The Panel control is this widget itself.
PanelView::PanelView(ControlInstance& control, QWidget* parent) : QWidget(parent), control_(control) {
  for (const Control& c : control_.Controls()) {
    if (c.kind == ControlKind::Panel) {
      setObjectName(QString::fromStdString(c.name));
      widgets_.emplace(c.name, this);
      Style(c, this);
      continue;
    }
    const auto parentWidget = widgets_.find(c.parent);
    if (parentWidget == widgets_.end()) continue;
    QWidget* widget = Create(c, parentWidget->second);
    if (widget == nullptr) continue;
    widget->setObjectName(QString::fromStdString(c.name));
    widgets_.emplace(c.name, widget);
    Style(c, widget);
    Connect(c, widget);
  }
  // A second pass runs once every widget exists, so lowering a windowless control puts it beneath
  // all its windowed siblings; Apply then sets geometry and state from the model.
  for (const Control& c : control_.Controls()) {
    if (Windowless(c.kind)) {
      if (QWidget* w = ControlWidget(c.name)) w->lower();
    }
    Apply(c);
  }
  // The QPointer lets panel changes that arrive after the view is deleted be dropped rather than
  // touch a dead widget.
  control_.SubscribePanel([view = QPointer<PanelView>(this)](const Control& c) {
    if (view) view->Apply(c);
  });
}

QWidget* PanelView::ControlWidget(std::string_view name) const {
  const auto it = widgets_.find(name);
  return it == widgets_.end() ? nullptr : it->second;
}

// Panel, Timer and ImageList give null, and the constructor then skips them.
QWidget* PanelView::Create(const Control& control, QWidget* parent) {
  switch (control.kind) {
    case ControlKind::Label:
      return new QLabel(parent);
    case ControlKind::Button:
      return new WrapButton(parent);
    case ControlKind::CheckBox:
      return new WrapCheckBox(parent);
    case ControlKind::TextBox:
      return new QLineEdit(parent);
    case ControlKind::Frame:
      return new FrameBox(parent);
    case ControlKind::Picture:
      return new DoneMark(parent);
    case ControlKind::PictureBox:
      return new QWidget(parent);
    case ControlKind::TabControl:
      // The strip height uses the vertical DPI: 450 twips at 96 dpi is 30 pixels.
      return new TabStrip(parent, TwipsToPixels(kTabStripTwips, logicalDpiY()));
    case ControlKind::Panel:
    case ControlKind::Timer:
    case ControlKind::ImageList:
      break;
  }
  return nullptr;
}

void PanelView::Style(const Control& control, QWidget* widget) const {
  QPalette palette = widget->palette();
  const QColor back = ToQColor(control.back);
  const QColor fore = ToQColor(control.fore);
  palette.setColor(QPalette::Window, back);
  if (control.kind == ControlKind::TextBox) palette.setColor(QPalette::Base, back);  // a check box keeps its white box
  palette.setColor(QPalette::Button, ToQColor(Colour::System(Colour::Kind::ButtonFace)));
  // The disabled group keeps the style's greyed text.
  for (const auto group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::WindowText, fore);
    palette.setColor(group, QPalette::Text, fore);
    palette.setColor(group, QPalette::ButtonText, fore);
  }
  widget->setPalette(palette);
  widget->setFont(DesignFont(control.font));
  // Only opaque controls fill their background; pictures, buttons and tab controls never do, so
  // they keep the style's own look.
  const bool paints = !control.transparent && control.kind != ControlKind::Picture &&
                      control.kind != ControlKind::Button && control.kind != ControlKind::TabControl;
  widget->setAutoFillBackground(paints);
  if (control.kind == ControlKind::CheckBox) widget->setBackgroundRole(QPalette::Window);  // not the button face
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAlignment(static_cast<Qt::Alignment>(LabelFlags(control) & ~Qt::TextWordWrap));
  }
  if (control.kind == ControlKind::TabControl) {
    QTabBar* bar = static_cast<TabStrip*>(widget)->tabBar();
    bar->setFont(DesignFont(control.font));
    // Tabs are added once, here; Apply only selects among them.
    for (const auto& caption : control.tabCaptions) bar->addTab(ToQString(caption));
  }
}

void PanelView::Connect(const Control& control, QWidget* widget) {
  // Each handler captures the name by value and looks the control up anew on each signal, rather
  // than keeping a pointer into the model.
  const std::string name = control.name;
  switch (control.kind) {
    case ControlKind::Button:
      connect(static_cast<QPushButton*>(widget), &QPushButton::clicked, this, [this, name] { control_.Click(name); });
      break;
    case ControlKind::CheckBox:
      // A click ticks an unticked (or greyed) box and unticks a ticked one; the model decides.
      connect(static_cast<QCheckBox*>(widget), &QCheckBox::clicked, this, [this, name] {
        const Control* c = control_.FindControl(name);
        if (c == nullptr) return;
        // When the model refuses, Apply puts the box back to the model's value, undoing the toggle
        // Qt has already drawn. Example: a greyed box (2) asks for 1.
        if (!control_.SetCheck(name, c->value == 1 ? 0 : 1)) Apply(*c);
      });
      break;
    case ControlKind::TextBox:
      connect(static_cast<QLineEdit*>(widget), &QLineEdit::textEdited, this, [this, name](const QString& text) {
        // textEdited fires only for the operator's edits, not for setText in Apply, so the model's
        // text is not echoed back; a refused edit restores the model's text.
        if (!control_.TypeText(name, text.toStdString())) {
          if (const Control* c = control_.FindControl(name)) Apply(*c);
        }
      });
      break;
    case ControlKind::TabControl:
      connect(static_cast<TabStrip*>(widget)->tabBar(), &QTabBar::currentChanged, this, [this, name](int index) {
        // The result of ClickTab is not checked; re-applying always shows the tab the model holds.
        control_.ClickTab(index);
        if (const Control* c = control_.FindControl(name)) Apply(*c);  // back to the model's tab if refused
      });
      break;
    default:
      break;
  }
}

// Qt moves the focus off a widget when it is disabled; the widget and the focus's new holder are
// remembered, and on re-enabling the focus comes back only if it still sits where Qt moved it, so
// a move the operator made in between wins.
void PanelView::SetEnabledKeepingFocus(QWidget* widget, bool enabled) {
  if (!enabled && widget->hasFocus()) {
    widget->setEnabled(false);
    // Disabling the widget the focus was moved to moves it on: the first one keeps its claim.
    if (focusLost_ == nullptr || widget != focusMovedTo_) focusLost_ = widget;
    focusMovedTo_ = QApplication::focusWidget();
    return;
  }
  widget->setEnabled(enabled);
  if (enabled && widget == focusLost_) {
    if (QApplication::focusWidget() == focusMovedTo_) widget->setFocus(Qt::OtherFocusReason);
    focusLost_ = nullptr;
  }
}

void PanelView::Apply(const Control& c) {
  QWidget* widget = ControlWidget(c.name);
  if (widget == nullptr) return;
  // The horizontal DPI converts all four numbers, heights included.
  const double dpi = logicalDpiX();
  const PixelRect r = ControlPixelRect(c, dpi);
  if (widget == this) {
    // The panel itself takes a fixed size and is never hidden.
    setFixedSize(r.width, r.height);
  } else {
    widget->setGeometry(r.x, r.y, r.width, r.height);
    widget->setHidden(!c.visible);
  }
  SetEnabledKeepingFocus(widget, c.enabled);
  widget->setToolTip(ToQString(c.toolTip));
  const QString text = ToQString(c.text);

  switch (c.kind) {
    case ControlKind::Label: {
      auto* label = static_cast<QLabel*>(widget);
      // Text is set only when it differs; for a text box setText moves the cursor and clears the
      // undo history, which an update that leaves the text alone would otherwise do mid-typing.
      if (label->text() != text) label->setText(text);
      label->setFont(FitFont(DesignFont(c.font), text, QSize(r.width, r.height), LabelFlags(c)));
      break;
    }
    case ControlKind::Button: {
      auto* button = static_cast<QPushButton*>(widget);
      if (button->text() != text) button->setText(text);  // the & marks the access key
      break;
    }
    case ControlKind::CheckBox: {
      auto* check = static_cast<QCheckBox*>(widget);
      if (check->text() != text) check->setText(text);
      // Setting the state from the model is kept from emitting the box's signals.
      const QSignalBlocker block(check);
      // 1 is ticked, 2 greyed, any other value unticked.
      check->setCheckState(c.value == 1 ? Qt::Checked : c.value == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
      break;
    }
    case ControlKind::TextBox: {
      auto* edit = static_cast<QLineEdit*>(widget);
      // A limit of zero or less means no limit.
      edit->setMaxLength(c.maxLength > 0 ? c.maxLength : kUnlimitedTextLength);
      edit->setReadOnly(c.locked);
      if (edit->text() != text) edit->setText(text);
      break;
    }
    case ControlKind::Frame: {
      auto* frame = static_cast<FrameBox*>(widget);
      frame->SetCaption(text);
      frame->SetBorder(c.border);
      break;
    }
    case ControlKind::TabControl: {
      QTabBar* bar = static_cast<TabStrip*>(widget)->tabBar();
      // setCurrentIndex would emit currentChanged, which Connect wires to ClickTab; blocking keeps
      // the model's own tab change from coming back as a click.
      const QSignalBlocker block(bar);
      // A tab index out of range leaves the current selection as it is.
      if (c.tab >= 0 && c.tab < bar->count()) bar->setCurrentIndex(c.tab);
      break;
    }
    default:
      break;
  }
}

}  // namespace kv
