/*
 * Shows the frameless progress window of a file transfer and steers it by messages from the
 * connector, a WebSocket or both, as the mode argument says. The constructor lays out the widgets,
 * opens the channels through initExp and, given a valid count and size, shows the start state.
 * Both channels end in ReceiveDataProcessing, which deals with control words first and passes JSON
 * progress on to the popup and progression methods. The flags waitDepth, replayPending, ending and
 * closed decide whether a message is handled, held or dropped; mSleep, endAfter and closeEvent set
 * them.
 */
#include "apps/transfer-panel/Widget.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDebug>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QWebSocket>
#include <QElapsedTimer>
#include <QCoreApplication>

#include <cmath>
#include <utility>

#include <algorithm>
#include <limits>

#include "apps/transfer-panel/ImageAnimation.h"
#include "apps/transfer-panel/IpcWorker.h"
#include "apps/transfer-panel/UdpEventTracker.h"
#include "apps/transfer-panel/WidgetTexts.h"
#include "ui_Widget.h"

// The pictures are registered by the resource file's static initialiser: this reference keeps
// its object wherever the window is linked.
int qInitResources_images();
int qCleanupResources_images();
namespace {
// Both functions are referenced from a table nobody reads; volatile keeps the compiler from
// dropping it, and with it the link to the resource object.
[[maybe_unused]] int (*const volatile kKeepImages[])() = {&qInitResources_images, &qCleanupResources_images};
}

using namespace widgetdetail;


int Widget::s_idlePeriodMs = Widget::kIdlePeriodMs;

void Widget::SetIdlePeriodForTests(int ms) { s_idlePeriodMs = ms; }

Widget::Widget(int argc, char** argv, QWidget* parent)
    : QWidget(parent), ui(std::make_unique<Ui::Widget>()), idleTimer(std::make_unique<QTimer>()) {
  ui->setupUi(this);
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(Qt::FramelessWindowHint);
  setWindowTitle(QString::fromUtf8("Olmar办公套件文件传输"));
  setWindowIcon(QIcon(":/image/connection.icns"));

  webSocket = new QWebSocket(QString(), QWebSocketProtocol::Version13, this);
  socketConnected = false;
  // Sets the mode that initInterface relies on further down and opens the channels. The worker's
  // signals are queued, so none reaches the half-built window before the event loop runs.
  initExp(argc, argv);
  scaleFactor = 1.0f;

  resize(static_cast<int>(kWidth * scaleFactor), static_cast<int>(kHeight * scaleFactor));
  if (QScreen* here = screen()) {
    const QRect area = here->availableGeometry();
    move(area.width() / 2 - kWidth / 2, area.height() / 2 - kHeight / 2);
  }

  // Positions are given for a factor of 1 and cut to whole pixels: at 1.5 an x of 57 would become
  // 85.
  auto scaled = [this](int base) { return static_cast<int>(base * scaleFactor); };
  ui->cancelButton->setGeometry(scaled(57), scaled(166), scaled(248), scaled(36));
  ui->cancelButton->setStyleSheet(kGreyStyle);
  ui->cancelButton_2->hide();
  ui->cancelButton_2->setStyleSheet(kBlueStyle);

  textZoom = 1.0f;
  placeLabels();
  makeTitleButtons();
  for (QPushButton* button : {minButton, closeButton, ui->cancelButton, ui->cancelButton_2})
    button->setCursor(Qt::PointingHandCursor);

  connect(idleTimer.get(), &QTimer::timeout, this, &Widget::systimer);
  // A coarse timer may fire up to 5 % early; the idle close comes at its full period.
  idleTimer->setTimerType(Qt::PreciseTimer);
  idleTimer->start(s_idlePeriodMs);
  background = QPixmap(":/image/background.png");

  initInterface(argc, argv);
}

Widget::~Widget() {
  const qint64 dropped = droppedAfterEnd + (worker ? worker->DroppedAtSource() : 0);
  if (dropped > 0) qDebug() << "Messages dropped after the end:" << dropped;
  // Frees only the struct of pointers, the widgets being children of this window. The code after
  // this line must not use ui.
  ui.reset();
  if (mode == kConnectorMode) {
    emit sigSendIpcClose();
  } else if (mode == kBothMode) {
    emit sigSendIpcClose();
    closeWebSocket();
  } else {
    closeWebSocket();
  }
  // The queued close may never be delivered: the worker's destruction closes the connector.
  worker.reset();
}

void Widget::placeLabels() {
  auto scaled = [this](int base) { return static_cast<int>(base * scaleFactor); };
  ui->optLabel->setFont(LabelFont(15, textZoom));
  SetLabelColour(ui->optLabel, QColor("#171616"));
  ui->optLabel->setAlignment(Qt::AlignHCenter);
  ui->optLabel->setWordWrap(true);
  ui->optLabel->setGeometry(scaled(57), scaled(56), scaled(248), scaled(37));
  // This text, the size text and the bar's 55 are samples that initInterface overwrites when it
  // gets a valid count and size.
  ui->optLabel->setText(QString::fromUtf8("正在传输 x 个文件"));
  ui->optLabel->show();

  ui->percentLabel->setFont(LabelFont(12, textZoom));
  SetLabelColour(ui->percentLabel, Qt::black);
  ui->percentLabel->setAlignment(Qt::AlignHCenter);
  ui->percentLabel->setWordWrap(true);
  ui->percentLabel->setGeometry(scaled(57), scaled(100), scaled(248), scaled(18));
  ui->percentLabel->setText(QString::fromUtf8("X个文件失败"));
  ui->percentLabel->hide();

  ui->percentLabel_2->setFont(LabelFont(11, textZoom));
  SetLabelColour(ui->percentLabel_2, Qt::black);
  ui->percentLabel_2->setAlignment(Qt::AlignRight);
  ui->percentLabel_2->setGeometry(scaled(57), scaled(118), scaled(248), scaled(18));
  ui->percentLabel_2->setText("10 M/18 M");
  ui->percentLabel_2->show();

  ui->progressBar->setGeometry(scaled(57), scaled(104), scaled(248), scaled(6));
  ui->progressBar->setTextVisible(false);
  ui->progressBar->setStyleSheet(kBarStyle);
  ui->progressBar->setValue(55);
  ui->progressBar->show();
}

void Widget::makeTitleButtons() {
  auto scaled = [this](int base) { return static_cast<int>(base * scaleFactor); };
  const QSize iconSize(kTitleIconSize, kTitleIconSize);
  auto make = [&](const QString& tip, const QString& picture, int x) {
    auto* button = new QPushButton(this);
    button->setToolTip(tip);
    button->setStyleSheet(kTitleStyle);
    button->setIcon(QIcon(QPixmap(picture).scaled(iconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    button->setIconSize(iconSize);
    button->setGeometry(scaled(x), scaled(26), scaled(kTitleIconSize), scaled(kTitleIconSize));
    return button;
  };
  minButton = make(QString::fromUtf8("最小化"), ":/image/minButton.svg", 268);
  closeButton = make(QString::fromUtf8("关闭"), ":/image/closeButton.svg", 300);
  connect(minButton, &QPushButton::clicked, this, &QWidget::showMinimized);
  connect(closeButton, &QPushButton::clicked, this, &Widget::mClose);
}

// Argument 2 decides how the others are read. Connector mode needs an argc of at least 5 and both
// mode 9; any other value means the WebSocket alone. With too few arguments for the first two
// modes no channel is opened, and the idle timer ends the window.
void Widget::initExp(int argc, char** argv) {
  if (argc >= 3) mode = Arg(argc, argv, 2);
  if (mode == kConnectorMode) {
    if (argc < 5) return;
    peerName = Arg(argc, argv, 1);
    sendDirect = Arg(argc, argv, 3);
    hashId = Arg(argc, argv, 4);
    makeWorker();
    return;
  }
  if (mode == kBothMode) {
    if (argc < 9) return;
    peerName = Arg(argc, argv, 1);
    sendDirect = Arg(argc, argv, 3);
    hashId = Arg(argc, argv, 4);
    makeWorker();
    clientApp = Arg(argc, argv, 7);
    scene = Arg(argc, argv, 8);
    QString path;
    if (scene == kSceneSuite) path = kPathConnectDownload;
    else if (scene == kSceneScreencast) path = kPathDownload;
    if (!path.isEmpty()) {
      wsHost = Arg(argc, argv, 5);
      wsPort = Arg(argc, argv, 6);
      if (!wsHost.isEmpty() && !wsPort.isEmpty()) {
        webSocketUrl = "ws://" + wsHost + ":" + wsPort + path;
        qDebug() << "SDK_and_WebSocket url:" << webSocketUrl;
      }
    }
    openWebSocket();
    return;
  }
  if (argc >= 8) {
    clientApp = Arg(argc, argv, 7);
    scene = Arg(argc, argv, 8);
    wsHost = Arg(argc, argv, 5);
    wsPort = Arg(argc, argv, 6);
    const QString path = scene == kSceneScreencast ? kPathDownload : kPathConnectDownload;
    if (!wsHost.isEmpty() && !wsPort.isEmpty()) {
      webSocketUrl = "ws://" + wsHost + ":" + wsPort + path;
      qDebug() << "WebSocket url:" << webSocketUrl;
    }
  }
  openWebSocket();
}

// The worker lives on the GUI thread but its signals are emitted on the library's thread, so the
// queued connections carry them over. The requests are queued too: events for one receiver keep
// their order, so a message sent just before sigSendIpcClose goes out before the connector closes,
// and the close never runs inside the code that asked for it.
void Widget::makeWorker() {
  worker = std::make_unique<IpcWorker>(hashId.toLocal8Bit(), nullptr);
  connect(worker.get(), &IpcWorker::signalRecCmdFromFrame, this, &Widget::slotRecCmdFromFrame, Qt::QueuedConnection);
  connect(worker.get(), &IpcWorker::signalRecCmdFromFrameForward, this, &Widget::slotRecCmdFromFrameForward,
          Qt::QueuedConnection);
  connect(this, &Widget::sigSendIpcMsg, worker.get(), &IpcWorker::transferSendMsg, Qt::QueuedConnection);
  connect(this, &Widget::signalSendForward, worker.get(), &IpcWorker::transferSendForward, Qt::QueuedConnection);
  connect(this, &Widget::sigSendIpcClose, worker.get(), &IpcWorker::onCloseWin, Qt::QueuedConnection);
  connect(worker.get(), &IpcWorker::signalClosedProgress, this, &Widget::slotClosedProgress, Qt::QueuedConnection);
}

void Widget::openWebSocket() {
  connect(webSocket, &QWebSocket::connected, this, &Widget::on_soc_Connected);
  connect(webSocket, &QWebSocket::disconnected, this, &Widget::on_soc_Disconnected);
  connect(webSocket, &QWebSocket::textMessageReceived, this, &Widget::on_recv_Msg);
  webSocket->open(QUrl(webSocketUrl));
}

void Widget::closeWebSocket() {
  if (!webSocket) return;
  // Forgotten first: the close can report the disconnection at once, whose handler closes again.
  QWebSocket* socket = webSocket;
  webSocket = nullptr;
  socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
  // Not deleted at once, because this may run inside one of the socket's own signals, such as
  // disconnected.
  socket->deleteLater();
}

void Widget::initInterface(int argc, char** argv) {
  if (argc >= 12 && mode != kConnectorMode && Arg(argc, argv, 11) == kNotEnoughSpace &&
      Arg(argc, argv, 8) == kSceneScreencast) {
    qDebug() << "Not enough storage space,No progress!";
    notEnoughSpace = true;
    notEnoughStorageSpace();
    show();
    return;
  }
  const bool connectorMode = mode == kConnectorMode;
  // Connector mode has count and size at 5 and 6, the others at 9 and 10. If they are missing, not
  // numeric or below 1, the window stays hidden until a message brings it up.
  if (argc < (connectorMode ? 7 : 11)) return;
  const QString countText = Arg(argc, argv, connectorMode ? 5 : 9);
  const QString sizeText = Arg(argc, argv, connectorMode ? 6 : 10);
  bool sizeValid = false;
  const qint64 size = sizeText.toLongLong(&sizeValid);
  if (!sizeValid || size <= 0 || countText.toInt() < 1) return;

  qDebug() << (connectorMode ? "SDK show" : "!SDK show");
  show();
  activateWindow();
  raise();
  ui->optLabel->setText(QString::fromUtf8("正在传输 ") + countText + QString::fromUtf8(" 个文件"));
  // The bar counts in the unit the label shows, so both must be chosen together: 700 bytes give a
  // maximum of 700, while 2.5 MiB read as 2.50 MB with a maximum of 2.
  if (size < kKiB) {
    ui->percentLabel_2->setText("0 B/" + QString::number(size) + " B");
    ui->progressBar->setMaximum(static_cast<int>(size));
  } else if (size < kMiB) {
    ui->percentLabel_2->setText("0 KB/" + QString::number(size / kKiB) + " KB");
    ui->progressBar->setMaximum(static_cast<int>(size / kKiB));
  } else {
    const double mebibytes = static_cast<double>(size) / kMiB;
    ui->percentLabel_2->setText(QString::number(0.0, 'f', 2) + " MB/" + QString::number(mebibytes, 'f', 2) + " MB");
    // Sizes beyond the bar's range fill it to its largest value.
    ui->progressBar->setMaximum(static_cast<int>(std::min<qint64>(size / kMiB, std::numeric_limits<int>::max())));
  }
  ui->progressBar->setValue(0);
}

void Widget::notEnoughStorageSpace() {
  auto scaled = [this](int base) { return static_cast<int>(base * scaleFactor); };
  ui->optLabel->setText(QString::fromUtf8("电脑存储空间不足"));
  ui->optLabel->setGeometry(scaled(57), scaled(77), scaled(248), scaled(37));
  ui->percentLabel->hide();
  showKnowButton();
}

void Widget::TrackEvent(unsigned long kind, PopupsExposure& record) {
  UdpEventTracker::Instance()->SendTrackData(kind, record, QDateTime::currentMSecsSinceEpoch());
}

void Widget::TrackEvent(unsigned long kind, PopupsClick& record) {
  UdpEventTracker::Instance()->SendTrackData(kind, record, QDateTime::currentMSecsSinceEpoch());
}

void Widget::TrackEvent(unsigned long kind, TransmissionPopup& record) {
  UdpEventTracker::Instance()->SendTrackData(kind, record, QDateTime::currentMSecsSinceEpoch());
}

bool Widget::connectorMode() const { return mode == kConnectorMode; }
bool Widget::bothMode() const { return mode == kBothMode; }

void Widget::bringUp() {
  // A window that closed itself is on its way out: nothing brings it back.
  if (closed) return;
  if (!isVisible()) show();
  activateWindow();
  raise();
}

// Handles one message in a fixed order: the drop and hold tests, the control words, then JSON
// marked as drag or paste. FILE_DELETE, COPY_TO_TARGET_PATH_FAILE and REPORT_DOWNLOAD_SUCCESS do
// not return after their work, so a bare one goes on to the marker test and ends there as unknown,
// unless lack of space has stopped it before.
void Widget::ReceiveDataProcessing(QString msg) {
  // Past the end nothing more is shown: a burst of late messages costs a count each.
  if (ending || closed) {
    ++droppedAfterEnd;
    return;
  }
  // During a wait, and until what it held has been handled, messages queue up in their order.
  if (waitDepth > 0 || replayPending) {
    if (heldMessages.size() < kMaxHeldMessages) heldMessages.append(msg);
    else ++droppedInWait;
    return;
  }
  if (msg.startsWith("FILE_DELETE")) {
    qDebug() << "FILE_DELETE";
    closeWebSocket();
    close();
  }
  if (msg.startsWith("COPY_TO_TARGET_PATH_FAILE")) {
    mCloseWin();
    qDebug() << "Copy to target path failed!";
  }
  if (msg.startsWith("REPORT_DOWNLOAD_SUCCESS")) {
    ++downloadSuccessCount;
    qDebug() << "Report download success!" << downloadSuccessCount;
    // Uses the figures of the last progress message. The animation starts once, for a large enough
    // transfer, when either all bytes have come or the success reports match the number of files:
    // with 3 files, at the third report.
    if (lastFileSize >= kAnimationThreshold &&
        (lastFileProportion == lastFileSize || downloadSuccessCount == lastFileNumber) && !animationStarted &&
        clientApp != kSceneSuite) {
      startLoadingAnimation();
      animationStarted = true;
    }
  }
  if (msg.startsWith("NOT_ENOUGH_SPACE")) {
    qDebug() << "Not enough storage space!";
    if (!isVisible()) {
      qDebug() << "Not enough storage space,show";
      bringUp();
    }
    notEnoughSpace = true;
    notEnoughStorageSpace();
    return;
  }
  if (msg.startsWith("RETRY_FALSE") || msg.startsWith("RETRY_TRUE")) {
    qDebug() << "toggleRetry:" << msg;
    ui->cancelButton_2->setText(QString::fromUtf8("重试"));
    const bool enabled = !msg.startsWith("RETRY_FALSE");
    ui->cancelButton_2->setEnabled(enabled);
    ui->cancelButton_2->setStyleSheet(enabled ? kBlueStyle : kFadedStyle);
    return;
  }
  // Once space has run out, progress is ignored so that it cannot write over the notice; the
  // control words above still count.
  if (notEnoughSpace) return;
  // After a retry popup, a message that gets this far means that the transfer is running again, so
  // the ended state is taken back and a hidden window shown.
  if (transmissionEnded && popupKind == kPopupRetry) {
    qDebug() << "Send message after retrying:" << msg;
    transmissionEnded = false;
    if (!isVisible() && !closed) show();
  }
  // The marker chooses the progression method below and is cut out because the rest must parse as
  // JSON. The drag marker wins if both are present.
  if (msg.contains(kDragMarker)) {
    transferKind = kKindDrag;
    msg.remove(kDragMarker);
  } else if (msg.contains(kPasteMarker)) {
    transferKind = kKindSuper;
    msg.remove(kPasteMarker);
  } else {
    qDebug() << "unknown identifier:" << msg;
    return;
  }
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(msg.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    qDebug() << "Receive message parsing error" << error.errorString();
    return;
  }
  const QMap<QString, QVariant> data = document.object().toVariantMap();
  lastFileNumber = Int32(data, "fileNumber");
  lastSuccessFile = Int32(data, "successFile");
  lastFileProportion = Int64(data, "fileProportion");
  lastFileSize = Int64(data, "fileSize");
  lastProgress = Text(data, "progress");
  if (lastFileSize <= 0) {
    qDebug() << "fileSize A is equal to 0!";
    mCloseWin();
    return;
  }
  // The first message may already be the last. An end with a notice or a retry then opens its
  // popup, and an end without failure shows completion and closes after kEndWaitMs. Other first
  // messages bring the window up and go on as ordinary progress.
  if (!firstMessageSeen) {
    firstMessageSeen = true;
    progressSeen = true;
    const bool ended = lastProgress == kEnd;
    const bool failed = data.contains("failureReason");
    if (ended && failed && data.contains("notice")) {
      qDebug() << "noticePopupBox:{}";
      noticePopupBox(data, msg);
      bringUp();
      return;
    }
    if (ended && !failed && !data.contains("retry")) {
      qDebug() << "progressCompleted:" << msg;
      progressCompleted();
      endAfter(kEndWaitMs);
      return;
    }
    if (ended && failed && data.contains("retry")) {
      qDebug() << "retryPopupBox:" << msg;
      retryPopupBox(data, msg);
      bringUp();
      return;
    }
    bringUp();
  }
  if (transferKind == kKindSuper) superDownwardProgression(data);
  else if (transferKind == kKindDrag) dragDownwardProgression(data, msg);
}

void Widget::mCloseWin() {
  qDebug() << "Widget mCloseWin";
  closeChannels();
  close();
}

// The connector's close is only posted and runs later in the worker. In both mode a WebSocket that
// is not connected is left alone here and closed by the destructor.
void Widget::closeChannels() {
  if (connectorMode()) {
    emit sigSendIpcClose();
  } else if (bothMode()) {
    emit sigSendIpcClose();
    if (socketConnected) closeWebSocket();
  } else {
    closeWebSocket();
  }
}

// cancelButton_2 takes the exact place of cancelButton, so one of the two must be hidden. It also
// serves as the retry button; the text set last tells which.
void Widget::showKnowButton() {
  auto scaled = [this](int base) { return static_cast<int>(base * scaleFactor); };
  ui->cancelButton->hide();
  ui->cancelButton_2->show();
  ui->cancelButton_2->setGeometry(scaled(57), scaled(166), scaled(248), scaled(36));
  ui->cancelButton_2->setText(QString::fromUtf8("知道了"));
  ui->percentLabel_2->hide();
  ui->progressBar->hide();
}

// Waits while events go on being processed, so the window still paints and messages still arrive;
// those are held by ReceiveDataProcessing rather than handled in the middle of the caller's work.
// Waits can nest: waitDepth counts them, and only the outermost one plans the replay.
void Widget::mSleep(int ms) {
  ++waitDepth;
  // A monotonic clock: the time of day wraps at midnight and would end the wait at once.
  QElapsedTimer timer;
  timer.start();
  for (qint64 left = ms; left > 0; left = ms - timer.elapsed())
    QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(std::min<qint64>(left, kSleepSliceMs)));
  if (--waitDepth > 0 || replayPending) return;
  if (heldMessages.isEmpty() && droppedInWait == 0) return;
  replayPending = true;
  // Posted instead of called, so that the caller of the wait finishes its own work before the held
  // messages change anything.
  QTimer::singleShot(0, this, &Widget::replayHeldMessages);
}

void Widget::replayHeldMessages() {
  // Must be cleared first, or ReceiveDataProcessing would put the messages straight back into the
  // queue.
  replayPending = false;
  if (droppedInWait > 0) {
    qDebug() << "Messages dropped during a wait:" << droppedInWait;
    droppedInWait = 0;
  }
  // The list is emptied before the loop, because a new wait started by a replayed message would
  // add to heldMessages.
  const QStringList held = std::exchange(heldMessages, QStringList());
  for (const QString& msg : held) ReceiveDataProcessing(msg);
}

// Only the first call counts: ending makes later ones return and turns away further messages, at
// the worker or in ReceiveDataProcessing. Without a finish of its own the wait ends in mCloseWin.
void Widget::endAfter(int ms, std::function<void()> finish) {
  if (ending || closed) return;
  ending = true;
  if (worker) worker->StopDelivering();
  if (!finish) finish = [this] { mCloseWin(); };
  // Precise: a coarse timer may fire up to 5 % early. A window that another path closed
  // meanwhile (the service's drop, a lost WebSocket) is not closed again.
  QTimer::singleShot(ms, Qt::PreciseTimer, this, [this, finish = std::move(finish)] {
    if (!closed) finish();
  });
}

// Closes a window that had no usable progress message within the idle period. Once progressSeen is
// set, the timer's ticks do nothing.
void Widget::systimer() {
  if (!progressSeen) mCloseWin();
}

void Widget::closeEvent(QCloseEvent* event) {
  if (isVisible()) {
    qDebug() << "closeEvent hide";
    hide();
  }
  qDebug() << "closeEvent";
  // Checked by bringUp, endAfter and ReceiveDataProcessing, which then leave the window closed.
  closed = true;
  event->accept();
}

void Widget::changeEvent(QEvent*) {
  if (windowState() == Qt::WindowMinimized) {
    PopupsClick record;
    record.endReason = 1;
    TrackEvent(PopupsClick::kKind, record);
  }
}

void Widget::showEvent(QShowEvent*) {
  wasShown = true;
  PopupsExposure record;
  record.endReason = 1;
  TrackEvent(PopupsExposure::kKind, record);
}

void Widget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
  painter.drawPixmap(QRect(0, 0, width(), height()), background);
}

void Widget::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint at = event->pos();
  const double s = scaleFactor;
  // Only this inner area takes hold of the window. The bounds grow with the scale: at 1.5 the x
  // range 30 to 331 becomes 45 to 496.5.
  if (at.x() >= 30 * s && at.x() <= 331 * s && at.y() >= 15 * s && at.y() <= 223 * s) {
    dragging = true;
    pressPos = at;
  }
}

void Widget::mouseMoveEvent(QMouseEvent* event) {
  // event->pos() is relative to the window, so the move puts the grabbed point back under the
  // pointer: pressed at (100, 50) and now at (110, 55), the window goes 10 right and 5 down.
  if (dragging) move(pos() + event->pos() - pressPos);
}

void Widget::mouseReleaseEvent(QMouseEvent*) { dragging = false; }

void Widget::getMouseMoveableRange(bool) {}

void Widget::on_soc_Connected() {
  socketConnected = true;
  qDebug() << "connected";
}

void Widget::on_soc_Disconnected() {
  socketConnected = false;
  qDebug() << "disconnected";
  closeWebSocket();
  close();
}

void Widget::on_recv_Msg(const QString& msg) { ReceiveDataProcessing(msg); }

void Widget::slotRecCmdFromFrame(QString, QString data) { ReceiveDataProcessing(data); }

void Widget::slotRecCmdFromFrameForward(QString, QString data) { ReceiveDataProcessing(data); }

// In connector mode nothing more can come, so the window closes. In both mode it stays once the
// transmission has ended, so that a final popup can remain on screen.
void Widget::slotClosedProgress() {
  if (mode == kConnectorMode || !transmissionEnded) mCloseWin();
}
