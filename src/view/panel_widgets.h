// The widgets the panel is drawn with where Qt's own do not look or wrap as the form's controls did.
#pragma once

#include <QCheckBox>
#include <QPushButton>
#include <QTabBar>
#include <QWidget>

namespace kv {

// The largest font, from `base` down to three quarters of its size, in which `text`
// wrapped at word boundaries fits `area`: a substitute face a little wider than the
// form's own still shows the whole caption. The smallest tried when nothing fits.
QFont FitFont(const QFont& base, const QString& text, const QSize& area, int flags);

// A frame: an etched border with the caption set into its top edge. A frame without
// a border shows neither border nor caption.
class FrameBox : public QWidget {
 public:
  explicit FrameBox(QWidget* parent);
  void SetCaption(const QString& caption);
  const QString& caption() const { return caption_; }
  void SetBorder(bool border);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString caption_;
  bool border_ = true;
};

// A command button whose caption wraps inside it, centred, with its access key underlined.
class WrapButton : public QPushButton {
 public:
  explicit WrapButton(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QRect CaptionRect() const;
};

// A check box with the box on the left, vertically centred, and its caption wrapping to the
// right of it. A click anywhere on it counts; the panel model decides the new value.
class WrapCheckBox : public QCheckBox {
 public:
  explicit WrapCheckBox(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
  void nextCheckState() override {}

 private:
  QRect IndicatorRect() const;
  QRect CaptionRect() const;
};

// The done mark: a red check over a white box with a black edge, drawn to the widget's size.
class DoneMark : public QWidget {
 public:
  explicit DoneMark(QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The tab control: its tab strip along the top; the pages are its other children.
class TabStrip : public QWidget {
 public:
  TabStrip(QWidget* parent, int stripHeight);
  QTabBar* tabBar() const { return bar_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QTabBar* bar_;
  int stripHeight_;
};

}  // namespace kv
