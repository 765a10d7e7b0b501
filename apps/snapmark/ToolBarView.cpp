/*
 * Draws the white rounded bar, fills it with nine flat picture buttons and lets the user drag it.
 * SetPicture turns a key into a file name, sets the icon and records the name on the button, where
 * PictureOf reads it. m_origin holds the position with y upwards and setOrigin converts it for Qt,
 * so a drag works on that origin from press to release.
 */
#include "apps/snapmark/ToolBarView.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "apps/snapmark/Geometry.h"
#include "apps/snapmark/Resources.h"

namespace SnapMark {

namespace {

constexpr const char* kPictureProperty = "pictureFile";
constexpr int kButtonSize = 20;
constexpr int kButtonY = 12;
constexpr int kFirstButtonX = 24;
constexpr int kButtonStep = 38;
constexpr double kCornerRadius = 6.0;

const char* const kInitialKeys[9] = {"font", "brush", "arrow", "rectangle", "ellipse",
                                     "cancel_unclickable", "save", "exit", "complete"};
const char* const kToolKeys[5] = {"font", "brush", "arrow", "rectangle", "ellipse"};
const char* const kKnownKeys[] = {"font",    "font_s",    "brush",  "brush_s",  "arrow",  "arrow_s",
                                  "rectangle", "rectangle_s", "ellipse", "ellipse_s", "cancel",
                                  "cancel_unclickable", "save", "exit", "complete"};

}  // namespace

ToolBarView::ToolBarView(const QRectF& frame, QWidget* parent) : QWidget(parent) {
  EnsureResources();
  // The size must stand before setOrigin and the button loop, which both read height().
  resize(static_cast<int>(frame.width()), static_cast<int>(frame.height()));
  setOrigin(frame.topLeft());
  QScreen* main = QGuiApplication::primaryScreen();
  // Decided before the loop, because SetPicture builds the file names from it.
  m_openScale = main && main->devicePixelRatio() > 1.0;
  for (int i = 0; i < 9; ++i) {
    auto* b = new QPushButton(this);
    // y = 12 from the bottom of a 44-high bar is also 12 from its top.
    b->setGeometry(kFirstButtonX + i * kButtonStep, height() - kButtonY - kButtonSize, kButtonSize, kButtonSize);
    b->setFlat(true);
    b->setStyleSheet("QPushButton { border: none; background: transparent; }");
    b->setIconSize(QSize(kButtonSize, kButtonSize));
    m_buttons[i] = b;
    SetPicture(b, kInitialKeys[i]);
  }
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QString ToolBarView::getFileName(const QString& key) const {
  for (const char* k : kKnownKeys)
    if (key == QLatin1String(k)) return key + (m_openScale ? "@2x.png" : ".png");
  return QString();
}

void ToolBarView::SetPicture(QPushButton* button, const QString& key) {
  const QString file = getFileName(key);
  button->setProperty(kPictureProperty, file);
  button->setIcon(QIcon(":/snapmark/pic/" + file));
}

QString ToolBarView::PictureOf(const QPushButton* button) { return button->property(kPictureProperty).toString(); }

// Types 1 to 5 stand for the buttons from left to right: type 3 gives "arrow_s" and plain pictures
// to the other four. A type outside that range leaves no tool marked.
void ToolBarView::updateButtonStyle(std::int64_t type) {
  for (int i = 0; i < 5; ++i)
    SetPicture(m_buttons[i], QString(kToolKeys[i]) + (type == i + 1 ? "_s" : ""));
}

void ToolBarView::updateCancelStyle(bool unclickable) {
  SetPicture(revokeButton(), unclickable ? "cancel_unclickable" : "cancel");
}

void ToolBarView::setOrigin(const QPointF& origin) {
  m_origin = origin;
  const double H = parentWidget() ? parentWidget()->height() : height();
  const QRectF qt = Geometry::FlipRect(QRectF(origin, QSizeF(width(), height())), H);
  move(qRound(qt.x()), qRound(qt.y()));
}

// localPos() is relative to the bar, so pos() is added to get a point in the parent that the bar's
// own movement does not shift; then y is flipped to match m_origin.
QPointF ToolBarView::WindowLocation(QMouseEvent* event) const {
  const double H = parentWidget() ? parentWidget()->height() : height();
  return Geometry::FlipPoint(event->localPos() + pos(), H);
}

void ToolBarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawRoundedRect(rect(), kCornerRadius, kCornerRadius);
}

// Keeps the distance from the origin to the pointer. With the origin at (100, 50), a press at
// (110, 60) stores (10, 10), and a move to (130, 70) puts the origin at (120, 60).
void ToolBarView::mousePressEvent(QMouseEvent* event) { m_offsetVer = WindowLocation(event) - m_origin; }

void ToolBarView::mouseMoveEvent(QMouseEvent* event) { setOrigin(WindowLocation(event) - m_offsetVer); }

void ToolBarView::mouseReleaseEvent(QMouseEvent*) { setOrigin(Geometry::ToolBarReleaseOrigin(m_origin)); }

}  // namespace SnapMark
