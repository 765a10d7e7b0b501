/*
 * Runs one screen's capture from frozen picture to annotated region. showWindow grabs and darkens
 * the screen; mouse events then drive m_captureState: a release turns choosing into selected, a
 * press inside the region starts a move, and a tool click switches to annotating.
 * m_captureWindowRect is the shared result: the selection view shows it, the toolbar is placed by
 * it and new layers are built over it. It is in window-local points with y upwards, so pointer and
 * window-list positions are flipped on the way in. Finished layers report to onFinishedLayer,
 * which adds a fresh one of the same type.
 */
#include "apps/snapmark/MainWindow.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <algorithm>
#include <utility>

#include "apps/snapmark/Geometry.h"
#include "apps/snapmark/IMouseOverWindowChange.h"
#include "apps/snapmark/SelectionView.h"
#include "apps/snapmark/TArrow.h"
#include "apps/snapmark/TBrush.h"
#include "apps/snapmark/TEllipse.h"
#include "apps/snapmark/TFileManager.h"
#include "apps/snapmark/TFont.h"
#include "apps/snapmark/TNetManager.h"
#include "apps/snapmark/TRectangle.h"
#include "apps/snapmark/ToolBarView.h"
#include "platform/screen/ScreenService.h"

namespace SnapMark {

namespace {

constexpr double kDarkAlpha = 0.33;
constexpr const char* kOwnOwner = "SnapMark";
constexpr const char* kWindowServerOwner = "Window Server";

// A point inside a rectangle as the window system counts it: the lower and left edges belong
// to it, the upper and right ones do not.
bool Inside(const QRectF& r, const QPointF& p) {
  return p.x() >= r.x() && p.x() < r.x() + r.width() && p.y() >= r.y() && p.y() < r.y() + r.height();
}

}  // namespace

MainWindow::MainWindow(int screenIndex, OlmarScreen::ScreenService* services, QWidget* parent, int savePanelDelayMs)
    : QWidget(parent, Qt::X11BypassWindowManagerHint | Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_services(services),
      m_screenIndex(screenIndex),
      m_savePanelDelayMs(savePanelDelayMs) {
  // An index outside Screens() leaves m_frame empty and the ratio at 1.0; construction still
  // completes, with a warning.
  if (m_services) {
    const auto screens = m_services->Screens();
    if (screenIndex >= 0 && screenIndex < screens.size()) {
      m_frame = screens[screenIndex].frame;
      m_pixelRatio = screens[screenIndex].pixelRatio > 0 ? screens[screenIndex].pixelRatio : 1.0;
    }
  }
  if (m_frame.isEmpty()) qWarning("capture window: no screen %d", screenIndex);
  // Qt puts the origin top left, so the frame is flipped against the main screen's height, not
  // this screen's own.
  setGeometry(Geometry::FlipRect(m_frame, getMainRect().height()).toRect());
  setAttribute(Qt::WA_OpaquePaintEvent);

  m_selectionView = new SelectionView(QRect(0, 0, int(m_frame.width()), int(m_frame.height())), this, this);

  m_toolBarView = new ToolBarView(QRectF(0, 0, Geometry::kToolBarWidth, Geometry::kToolBarHeight), this);
  const std::pair<QPushButton*, void (MainWindow::*)()> wiring[] = {
      {m_toolBarView->fontButton(), &MainWindow::fontClicked},
      {m_toolBarView->brushButton(), &MainWindow::brushClicked},
      {m_toolBarView->arrowButton(), &MainWindow::arrowClicked},
      {m_toolBarView->rectButton(), &MainWindow::rectangleClicked},
      {m_toolBarView->ellipseButton(), &MainWindow::ellipseClicked},
      {m_toolBarView->revokeButton(), &MainWindow::cancelClicked},
      {m_toolBarView->saveButton(), &MainWindow::saveClicked},
      {m_toolBarView->cancelButton(), &MainWindow::onExit},
      {m_toolBarView->completeButton(), &MainWindow::onComplete},
  };
  for (const auto& w : wiring) {
    // The buttons never take the keyboard from the window or a text box being typed.
    w.first->setFocusPolicy(Qt::NoFocus);
    // The member pointer is copied into the lambda because w refers to the local wiring array,
    // which is gone when a click arrives. The m_finished test drops clicks that come after
    // quitFunc.
    const auto action = w.second;
    connect(w.first, &QPushButton::clicked, this, [this, action] {
      if (!m_finished) (this->*action)();
    });
  }
  m_toolBarView->hide();

  // Moves without a button reach the window through the selection view, which covers it: Qt
  // drops them at a widget that does not track the mouse, and the view passes them on.
  setMouseTracking(true);
  m_selectionView->setMouseTracking(true);
}

MainWindow::~MainWindow() = default;

void MainWindow::setNetManager(TNetManager* net) { m_netManager = net; }
void MainWindow::setFileManager(TFileManager* files) { m_fileManager = files; }
void MainWindow::setTerminate(std::function<void()> terminate) { m_terminate = std::move(terminate); }

void MainWindow::resignFirstResponder() {
  if (QWidget* focused = focusWidget()) focused->clearFocus();
  clearFocus();
}

void MainWindow::becomeFirstResponder() {
  setFocus();
  activateWindow();
}

void MainWindow::Log(const QString& message) const {
  if (m_fileManager) m_fileManager->log(message);
}

// The casts truncate, so an origin such as 0.4 still counts as 0. If no screen sits there, the
// fallback size is used for the flips.
QRectF MainWindow::getMainRect() const {
  if (m_services)
    for (const auto& s : m_services->Screens())
      if (static_cast<long>(s.frame.x()) == 0 && static_cast<long>(s.frame.y()) == 0) return s.frame;
  return QRectF(0, 0, OlmarScreen::kFallbackMainWidth, OlmarScreen::kFallbackMainHeight);
}

void MainWindow::showWindow(std::int32_t index, IMouseOverWindowChange* manager) {
  // The picture is taken before the window maps, so that it can never hold the window itself.
  TakePicture(index);
  setGeometry(Geometry::FlipRect(m_frame, getMainRect().height()).toRect());
  show();
  raise();
  m_indexID = index;
  if (index == 0) activateWindow();
  m_windowManager = manager;
  if (manager && index == manager->currentWindow()) becomeFirstResponder();
  if (m_netManager) m_netManager->setShowTime(QDateTime::currentMSecsSinceEpoch() / 1000.0);
  m_quitState = -1;
  // Until an ending replaces it, this folder is the path quitFunc sends, together with state -1.
  m_saveFilePath = m_fileManager ? m_fileManager->createFilePath(true) : QString();
  update();
  m_captureState = kChoosing;
}

void MainWindow::TakePicture(std::int32_t index) {
  const double H = getMainRect().height();
  const QRectF F = m_frame;
  // With a main screen 900 high, a frame at (1440, 0) of 1920 by 1080 is grabbed from y = 900 -
  // 1080 - 0 = -180.
  const QRect grabRect = QRectF(F.x(), H - F.height() - F.y(), F.width(), F.height()).toRect();
  QImage picture = m_services ? m_services->Grab(m_screenIndex, grabRect) : QImage();
  const QSize pixels = (F.size() * m_pixelRatio).toSize();
  if (picture.isNull()) {
    // Without a picture the window still works: the user can leave it.
    Log(QString("screen(%1) picture failed").arg(index));
    qWarning("capture window: screen %d gave no picture", index);
    picture = QImage(pixels.isEmpty() ? QSize(1, 1) : pixels, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::black);
  }
  m_originImage = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  m_originImage.setDevicePixelRatio(m_pixelRatio);
  m_darkImage = m_originImage.copy();
  m_darkImage.setDevicePixelRatio(m_pixelRatio);
  QPainter painter(&m_darkImage);
  painter.setCompositionMode(QPainter::CompositionMode_SourceAtop);
  // The alpha is qRound(0.33 * 255) = 84, so a white channel of 255 drops to about 171.
  painter.fillRect(QRectF(QPointF(0, 0), F.size()), QColor(0, 0, 0, qRound(kDarkAlpha * 255)));
}

void MainWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // WA_OpaquePaintEvent means Qt does not clear the background first, so both branches have to
  // cover the whole rectangle.
  if (m_darkImage.isNull()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  painter.drawImage(QRectF(rect()), m_darkImage);
}

QPointF MainWindow::WindowLocation(const QMouseEvent* event) const {
  return Geometry::FlipPoint(event->localPos(), height());
}

// Hovering: only the current window offers what lies under the pointer.
void MainWindow::Hovered() {
  const QPointF P = PointerLocation();
  if (!Inside(m_frame, P) || m_captureState != kChoosing) return;
  // A window that is not current takes over first. The manager is told before the keyboard moves,
  // and nothing is offered below if it still names another window.
  if (m_windowManager && m_windowManager->currentWindow() != m_indexID) {
    activateWindow();
    raise();
    m_windowManager->updateWindow(m_indexID);
    becomeFirstResponder();
  }
  if (!m_windowManager || m_windowManager->currentWindow() == m_indexID) captureAppScreen();
}

// The pointer's pixel by its centre: flipping the pixel's corner would count the row below a
// window as inside it and the window's own top row as outside.
QPointF MainWindow::PointerLocation() const {
  // On a main screen 900 high the top pixel row has its centre at 0.5 and becomes y = 899.5, which
  // is inside; its corner would become 900, which Inside excludes.
  return Geometry::FlipPoint(QPointF(QCursor::pos()) + QPointF(0.5, 0.5), getMainRect().height());
}

void MainWindow::captureAppScreen() {
  const QPointF P = PointerLocation();
  const QRectF F = m_frame;
  const double H = getMainRect().height();
  // The whole screen is the answer when no entry matches. Otherwise the first entry that passes
  // wins, so the order of Windows() decides between overlapping windows.
  m_captureWindowRect = QRectF(0, 0, F.width(), F.height());
  const qint64 ownPid = QCoreApplication::applicationPid();
  const auto windows = m_services ? m_services->Windows() : QVector<OlmarScreen::WindowEntry>();
  for (const auto& w : windows) {
    // Without this test the capture windows could offer themselves. A pid of 0 is not compared,
    // which leaves the owner name to decide.
    if (w.owner == QLatin1String(kOwnOwner) || (w.pid != 0 && w.pid == ownPid)) continue;
    const QRectF R = Geometry::FlipRect(w.bounds, H);
    const std::int32_t layer = w.layer;
    if (layer < 0 || !Inside(R, P)) continue;
    // Entries above layer 0 must be smaller than the screen in at least one direction, and those
    // of the window server must also span its width. On a 1440 by 900 screen a window server strip
    // of 1440 by 24 is offered, one of 200 by 24 is skipped, and a 1440 by 900 overlay of any
    // owner is skipped.
    if (layer > 0) {
      if (w.owner == QLatin1String(kWindowServerOwner) && F.width() > R.width()) continue;
      if (!(F.width() > R.width() || F.height() > R.height())) continue;
    }
    // Global to window-local: a window at x = 1500 on a screen that starts at 1440 begins at 60.
    m_captureWindowRect = R.translated(-F.topLeft());
    break;
  }
  drawCaptureRect();
}

void MainWindow::drawCaptureRect() {
  const QRectF screen(0, 0, m_frame.width(), m_frame.height());
  m_captureWindowRect = m_captureWindowRect.intersected(screen);
  if (m_captureWindowRect != m_lastRect) ShowChoice();
}

// lastRect is what the selection view shows while choosing, the free rectangle of a drag too:
// a drag under one point after hovering a window must still bring that window's frame back.
void MainWindow::ShowChoice() {
  m_selectionView->setDrawImage(m_originImage, m_captureWindowRect);
  m_lastRect = m_captureWindowRect;
}

QRectF MainWindow::TMakeRect() const { return Geometry::TMakeRect(m_startLocation, m_currentLocation); }

void MainWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPointF at = WindowLocation(event);
  if (m_captureState == kChoosing) {
    m_startLocation = at;
  } else if (m_captureState == kSelected && Inside(m_captureWindowRect, at)) {
    m_toolBarView->hide();
    m_selectionView->setCircleHidden(true);
    // Dragged moves the region by the distance from m_currentLocation, so that must start at the
    // press or the first step would jump.
    m_startLocation = m_currentLocation = at;
    m_captureState = kMoving;
  }
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton)
    Dragged(WindowLocation(event));
  else if (event->buttons() == Qt::NoButton)
    Hovered();
}

void MainWindow::Dragged(const QPointF& at) {
  if (m_captureState == kChoosing) {
    m_currentLocation = at;
    m_captureWindowRect = TMakeRect();
    ShowChoice();
    setCursor(Qt::CrossCursor);
  } else if (m_captureState == kMoving) {
    m_rectX = m_captureWindowRect.x();
    m_rectY = m_captureWindowRect.y();
    m_rectWidth = m_captureWindowRect.width();
    m_rectHeight = m_captureWindowRect.height();
    // The step is measured from the previous event, not from the press, and the result is held
    // inside the screen. On a screen 1440 wide, a region 200 wide at x = 1230 moved by 30 reaches
    // 1260, ends at 1460 and is set back to 1240. Its size does not change.
    const QPointF d = at - m_currentLocation;
    m_rectX += d.x();
    if (m_rectX < 0) m_rectX = 0;
    if (m_rectX + m_rectWidth > m_frame.width()) m_rectX = m_frame.width() - m_rectWidth;
    m_rectY += d.y();
    if (m_rectY < 0) m_rectY = 0;
    if (m_rectY + m_rectHeight > m_frame.height()) m_rectY = m_frame.height() - m_rectHeight;
    m_captureWindowRect = QRectF(m_rectX, m_rectY, m_rectWidth, m_rectHeight);
    m_selectionView->setDrawImage(m_originImage, m_captureWindowRect);
    m_currentLocation = at;
    setCursor(Qt::ClosedHandCursor);
  }
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || m_finished) return;
  if (m_captureState == kChoosing) {
    m_currentLocation = WindowLocation(event);
    m_captureWindowRect = TMakeRect();
    // A drag under one point in either direction counts as a click and takes the window under the
    // pointer: 40 by 0.5 is a click, 40 by 1 is a free rectangle.
    if (m_captureWindowRect.width() >= 1 && m_captureWindowRect.height() >= 1)
      ShowChoice();
    else
      captureAppScreen();
  }
  m_captureState = kSelected;
  moveToolBar();
  m_toolBarView->show();
  m_selectionView->setCircleHidden(false);
  setCursor(Qt::ArrowCursor);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    onExit();
    return;
  }
  QWidget::keyPressEvent(event);
}

void MainWindow::rectChanged(const QRectF& rect, std::int64_t) {
  m_captureWindowRect = rect;
  moveToolBar();
}

void MainWindow::moveToolBar() { m_toolBarView->setOrigin(Geometry::ToolBarOrigin(m_captureWindowRect, m_frame)); }

// Tools, undo and the endings run this first, so a half-drawn annotation is completed before
// layers are added, removed or rendered. Leaving kSelected also stops presses from moving the
// region. After a text layer the keyboard is not pulled back to the window.
void MainWindow::setCaptureStateDraw() {
  if (m_captureState != kAnnotating) m_captureState = kAnnotating;
  if (m_layers.isEmpty()) return;
  TBaseLayer* last = m_layers.last();
  if (last->getCurrentState() == kStateInProgress) last->setComplete();
  if (last->getLayerType() != kLayerText) becomeFirstResponder();
}

// The tool handlers act first and report second. The code sent is the LayerType, 1 to 5; undo and
// save continue with 6 and 7.
void MainWindow::fontClicked() {
  onOper(kLayerText);
  reportW688_11_28_10(kLayerText);
}
void MainWindow::brushClicked() {
  onOper(kLayerBrush);
  reportW688_11_28_10(kLayerBrush);
}
void MainWindow::arrowClicked() {
  onOper(kLayerArrow);
  reportW688_11_28_10(kLayerArrow);
}
void MainWindow::rectangleClicked() {
  onOper(kLayerRectangle);
  reportW688_11_28_10(kLayerRectangle);
}
void MainWindow::ellipseClicked() {
  onOper(kLayerEllipse);
  reportW688_11_28_10(kLayerEllipse);
}
void MainWindow::cancelClicked() {
  onCancel();
  reportW688_11_28_10(kReportUndo);
}
void MainWindow::saveClicked() {
  onSave();
  reportW688_11_28_10(kReportSave);
}

void MainWindow::onOper(std::int64_t type) {
  setCaptureStateDraw();
  TBaseLayer* layer = nullptr;
  switch (type) {
    case kLayerText: layer = new TFont(m_captureWindowRect, this); break;
    case kLayerBrush: layer = new TBrush(m_captureWindowRect, this); break;
    case kLayerArrow: layer = new TArrow(m_captureWindowRect, this); break;
    case kLayerRectangle: layer = new TRectangle(m_captureWindowRect, this); break;
    case kLayerEllipse: layer = new TEllipse(m_captureWindowRect, this); break;
    default: return;
  }
  buildLayer(layer);
  layer->setHandle(this);
}

int MainWindow::compareViews(const QWidget* a, const QWidget* b, const QWidget* context) {
  if (a == context && b != context) return 1;
  if (b == context && a != context) return -1;
  return 0;
}

void MainWindow::buildLayer(TBaseLayer* layer) {
  // This has to come before the push: a new layer that is still empty would otherwise be removed
  // straight away.
  checkRemoveEmptyLayer();
  m_layers.push_back(layer);
  layer->show();
  m_selectLayerType = layer->getLayerType();
  m_toolBarView->updateButtonStyle(m_selectLayerType);
  // Raising the views one after another leaves the last on top, so sorting the toolbar to the end
  // keeps it clickable above the layers. The stable sort preserves the order of the others. Only
  // direct children are listed, since the toolbar's buttons move with it.
  QList<QWidget*> views = findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
  std::stable_sort(views.begin(), views.end(),
                   [this](QWidget* a, QWidget* b) { return compareViews(a, b, m_toolBarView) < 0; });
  for (QWidget* v : views) v->raise();
}

// Layers may be removed from inside their own event handling, so they go at the next turn.
void MainWindow::RemoveLayer(TBaseLayer* layer) {
  // Leaving the list at once, before the deferred deletion, is what lets the loops that remove the
  // last layer end.
  m_layers.removeOne(layer);
  layer->hide();
  layer->deleteLater();
}

// Works from the newest layer back and stops at the first one in use, so switching tools without
// drawing leaves no unused layers at the end.
void MainWindow::checkRemoveEmptyLayer() {
  while (!m_layers.isEmpty() && m_layers.last()->getCurrentState() == kStateEmpty) RemoveLayer(m_layers.last());
}

// The tool stays active because a new layer of the same type follows each finished one. Once
// m_finished is set, no layer may be added to a closing window.
void MainWindow::onFinishedLayer(std::int64_t type) {
  if (m_finished) return;
  onOper(type);
  m_toolBarView->updateCancelStyle(false);
}

// With layers A and B drawn and an empty C waiting, C is dropped, B is removed, and a new empty
// layer goes above A. With only A drawn, the list ends empty, the buttons are reset and no new
// layer is built.
void MainWindow::onCancel() {
  setCaptureStateDraw();
  checkRemoveEmptyLayer();
  if (!m_layers.isEmpty()) {
    RemoveLayer(m_layers.last());
    if (m_layers.isEmpty()) {
      m_toolBarView->updateCancelStyle(true);
      m_toolBarView->updateButtonStyle(0);
    } else if (m_selectLayerType != 0) {
      onFinishedLayer(m_selectLayerType);
    }
  } else {
    m_toolBarView->updateCancelStyle(true);
  }
}

}  // namespace SnapMark
