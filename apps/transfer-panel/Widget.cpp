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

#include <algorithm>
#include <limits>

#include "apps/transfer-panel/ImageAnimation.h"
#include "apps/transfer-panel/IpcWorker.h"
#include "apps/transfer-panel/UdpEventTracker.h"
#include "ui_Widget.h"

// The pictures are registered by the resource file's static initialiser: this reference keeps
// its object wherever the window is linked.
int qInitResources_images();
int qCleanupResources_images();
namespace {
[[maybe_unused]] int (*const volatile kKeepImages[])() = {&qInitResources_images, &qCleanupResources_images};
}

namespace {

constexpr int kWidth = 362;
constexpr int kHeight = 268;
constexpr int kTitleIconSize = 16;
constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1048576;

const char* const kConnectorMode = "1";
const char* const kBothMode = "SDK_and_WebSocket";
const char* const kSceneScreencast = "screencast";
const char* const kSceneSuite = "olmarSuite";
const char* const kNotEnoughSpace = "notEnoughSpace";
const char* const kPathDownload = "/pc_file_manager/download_progress";
const char* const kPathConnectDownload = "/pc_file_manager/connect_download_progress";
const char* const kFontFamily = "Microsoft Yahei";
// The client application whose windows close instead of showing the loading animation.
const char* const kPartnerClientApp = "partnerDesktop";
const char* const kDragMarker = "DRAG_COMMON_LOGIC:";
const char* const kPasteMarker = "SUPER_SHEAR_BOARD:";
const char* const kKindDrag = "drag";
const char* const kKindSuper = "super";
const char* const kStart = "startTransmission";
const char* const kRunning = "inTransmission";
const char* const kEnd = "endTransmission";
const char* const kPopupKnew = "knew";
const char* const kPopupNotice = "notice";
const char* const kPopupRetry = "retry";
const char* const kForwardSourcePrefix = "progressBar3-";
const char* const kFileManager = "file-manager";
const char* const kReplyCancel = "CANCEL_DOWNLOAD";
const char* const kReplyRetry = "FM_RETRY";
const char* const kReplyUnderstood = "UNDERSTOOD";
// Files of at least this size get the loading animation while they are saved.
constexpr qint64 kAnimationThreshold = 104857600;
constexpr short kAnimationFrames = 60;
constexpr int kAnimationIntervalMs = 31;
constexpr int kAnimationSide = 48;
// A finished transfer short of fewer bytes than this keeps its progress form.
constexpr qint64 kShortfallLimit = 11;

const char* const kGreyStyle =
    "QPushButton{background:#F2F2F2;color:#626262;font-family:'Microsoft Yahei';font-size:15px;font-weight:500;"
    "border-radius:6px;border:none;}"
    "QPushButton:hover{background:#E5E5E5;}"
    "QPushButton:pressed{background:#D9D9D9;}";
const char* const kBlueStyle =
    "QPushButton{background:#579CF8;color:#FFFFFF;font-family:'Microsoft Yahei';font-size:15px;font-weight:500;"
    "border-radius:6px;border:none;}"
    "QPushButton:hover{background:rgba(87,156,248,0.9);}";
const char* const kTitleStyle =
    "QPushButton{background:transparent;border:none;}"
    "QPushButton:hover{background:rgba(0,0,0,0.04);}"
    "QPushButton:pressed{background:rgba(0,0,0,0.08);}";
const char* const kFadedStyle =
    "QPushButton{background:rgba(87,156,248,0.3);color:#FFFFFF;font-family:'Microsoft Yahei';font-size:15px;"
    "font-weight:500;border-radius:6px;border:none;border-style:outset;}"
    "QPushButton:hover{background:#4169E1;}"
    "QPushButton:pressed{background:#4169E1;}";
const char* const kBarStyle =
    "QProgressBar{background:#E5E5E5;border:none;}"
    "QProgressBar::chunk{background:#007aff;}";

// argv[i] as UTF-8, empty past the end.
QString Arg(int argc, char** argv, int i) { return i < argc && argv[i] ? QString::fromUtf8(argv[i]) : QString(); }

void SetLabelColour(QLabel* label, const QColor& colour) {
  QPalette palette = label->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    palette.setColor(group, QPalette::WindowText, colour);
  label->setPalette(palette);
}

QFont LabelFont(float pixels, float zoom) {
  QFont font(kFontFamily);
  font.setPixelSize(static_cast<int>(pixels * zoom));
  font.setBold(true);
  return font;
}

// A member as a 32-bit or 64-bit number: texts holding numbers are read, numbers out of range,
// other types and missing members read as 0.
qint64 ReadNumber(const QMap<QString, QVariant>& data, const char* key, qint64 low, qint64 high) {
  const QVariant value = data.value(key);
  switch (static_cast<QMetaType::Type>(value.type())) {
    case QMetaType::Double: {
      const double d = value.toDouble();
      if (!std::isfinite(d) || d < static_cast<double>(low) || d >= static_cast<double>(high) + 1.0) return 0;
      return static_cast<qint64>(d);
    }
    case QMetaType::Int:
    case QMetaType::LongLong: {
      const qint64 n = value.toLongLong();
      return n >= low && n <= high ? n : 0;
    }
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
      const quint64 n = value.toULongLong();
      return n <= static_cast<quint64>(high) ? static_cast<qint64>(n) : 0;
    }
    case QMetaType::QString: {
      bool ok = false;
      const qint64 n = value.toString().toLongLong(&ok);
      return ok && n >= low && n <= high ? n : 0;
    }
    default:
      return 0;
  }
}

qint32 Int32(const QMap<QString, QVariant>& data, const char* key) {
  return static_cast<qint32>(ReadNumber(data, key, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()));
}

qint64 Int64(const QMap<QString, QVariant>& data, const char* key) {
  // 2^63 is not a double below the top, so the range stops one power of two short.
  return ReadNumber(data, key, -(qint64(1) << 62), qint64(1) << 62);
}

QString Text(const QMap<QString, QVariant>& data, const char* key) {
  const QVariant value = data.value(key);
  return value.type() == QVariant::String ? value.toString() : QString();
}

int ClampToInt(qint64 n) {
  return static_cast<int>(std::max<qint64>(std::min<qint64>(n, std::numeric_limits<int>::max()),
                                           std::numeric_limits<int>::min()));
}

}  // namespace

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
  initExp(argc, argv);
  scaleFactor = 1.0f;

  resize(static_cast<int>(kWidth * scaleFactor), static_cast<int>(kHeight * scaleFactor));
  if (QScreen* here = screen()) {
    const QRect area = here->availableGeometry();
    move(area.width() / 2 - kWidth / 2, area.height() / 2 - kHeight / 2);
  }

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
  idleTimer->start(s_idlePeriodMs);
  background = QPixmap(":/image/background.png");

  initInterface(argc, argv);
}

Widget::~Widget() {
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
  ui->cancelButton->hide();
  ui->cancelButton_2->show();
  ui->cancelButton_2->setGeometry(scaled(57), scaled(166), scaled(248), scaled(36));
  ui->cancelButton_2->setText(QString::fromUtf8("知道了"));
  ui->percentLabel_2->hide();
  ui->progressBar->hide();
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

void Widget::ReceiveDataProcessing(QString msg) {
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
  if (notEnoughSpace) return;
  if (transmissionEnded && popupKind == kPopupRetry) {
    qDebug() << "Send message after retrying:" << msg;
    transmissionEnded = false;
    if (!isVisible() && !closed) show();
  }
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
      mCloseWin();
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

void Widget::showSizeProgress(qint64 proportion, qint64 total, bool setMaximum) {
  QString text;
  int maximum = 0;
  int value = 0;
  if (total < kKiB) {
    const qint32 a = static_cast<qint32>(proportion);
    const qint32 t = static_cast<qint32>(total);
    text = QString::number(a) + " B/" + QString::number(t) + " B";
    maximum = t;
    value = a;
  } else if (total < kMiB) {
    const qint32 a = static_cast<qint32>(proportion);
    const qint32 t = static_cast<qint32>(total);
    text = QString::number(a / kKiB) + " KB/" + QString::number(t / kKiB) + " KB";
    maximum = static_cast<int>(t / kKiB);
    value = ClampToInt(a / kKiB);
  } else {
    text = QString::number(static_cast<double>(proportion) / kMiB, 'f', 2) + " MB/" +
           QString::number(static_cast<double>(total) / kMiB, 'f', 2) + " MB";
    maximum = ClampToInt(total / kMiB);
    value = ClampToInt(proportion / kMiB);
  }
  ui->percentLabel_2->setText(text);
  if (setMaximum) ui->progressBar->setMaximum(maximum);
  ui->progressBar->setValue(value);
}

void Widget::reportResult(const QMap<QString, QVariant>& data) {
  if (resultReported) return;
  resultReported = true;
  TransmissionPopup record;
  record.endReason = (Int32(data, "fileNumber") == Int32(data, "successFile") ||
                      Int64(data, "fileProportion") >= Int64(data, "fileSize"))
                         ? 1
                         : 0;
  TrackEvent(TransmissionPopup::kKind, record);
}

void Widget::dragDownwardProgression(QMap<QString, QVariant> data, QString msg) {
  auto scaled = [this](int base) { return static_cast<int>(base * scaleFactor); };
  const QString progress = Text(data, "progress");
  const qint32 fileNumber = Int32(data, "fileNumber");
  const qint32 successFile = Int32(data, "successFile");
  const qint64 proportion = Int64(data, "fileProportion");
  const qint64 total = Int64(data, "fileSize");
  const QString countTitle = QString::fromUtf8("正在传输 ") + QString::number(fileNumber) + QString::fromUtf8(" 个文件");

  if (progress == kStart || !dragStarted) {
    qDebug() << "ReceiveDataProcessing:" << msg;
    if (ui->percentLabel->isVisible()) ui->percentLabel->hide();
    if (ui->progressBar->isHidden()) ui->progressBar->show();
    if (ui->percentLabel_2->isHidden()) ui->percentLabel_2->show();
    dragStarted = true;
    ui->optLabel->setText(countTitle);
    ui->cancelButton->show();
    ui->cancelButton->setGeometry(scaled(57), scaled(166), scaled(248), scaled(36));
    ui->cancelButton->setText(QString::fromUtf8("取消传输"));
    ui->cancelButton_2->hide();
    showSizeProgress(proportion, total, true);
    return;
  }
  if (progress == kRunning) {
    ui->optLabel->setText(countTitle);
    showSizeProgress(proportion, total, false);
    if (proportion >= total || downloadSuccessCount == lastFileNumber) {
      qDebug() << "startLoadingAnimation:" << msg;
      qDebug() << "equal size, window closed!";
      reportResult(data);
      mSleep(kEndWaitMs);
      mCloseWin();
    }
    return;
  }
  if (progress != kEnd) return;

  qDebug() << "endTransmission:" << msg;
  transmissionEnded = true;
  reportResult(data);
  if (animationStarted) {
    mSleep(kEndWaitMs);
    mCloseWin();
    return;
  }
  const bool failed = data.contains("failureReason");
  if (failed && data.contains("retry") && fileNumber != successFile) {
    retryPopupBox(data, msg);
    return;
  }
  if (failed && data.contains("notice") && fileNumber != successFile) {
    noticePopupBox(data, msg);
    return;
  }
  if (fileNumber == successFile || Text(data, "module") == kSceneSuite || clientApp == kSceneSuite) {
    if (total - proportion >= kShortfallLimit) showSizeProgress(total, total, false);
    else showSizeProgress(proportion, total, false);
    mSleep(kEndWaitMs);
    mCloseWin();
    return;
  }
  if (fileNumber < successFile) {
    mSleep(kEndWaitMs);
    mCloseWin();
    return;
  }
  ui->optLabel->setText(QString::fromUtf8("传输完成"));
  const QString failures = QString::number(static_cast<qint64>(fileNumber) - successFile) +
                           QString::fromUtf8(" 个文件传输失败。");
  ui->percentLabel->setText(successFile == 0 ? failures
                                             : QString::number(successFile) + QString::fromUtf8(" 个文件传输成功，") +
                                                   failures);
  ui->percentLabel->show();
  ui->cancelButton->hide();
  ui->cancelButton_2->show();
  ui->cancelButton_2->setGeometry(scaled(57), scaled(166), scaled(248), scaled(36));
  ui->cancelButton_2->setText(QString::fromUtf8("知道了"));
  ui->percentLabel_2->hide();
  ui->progressBar->hide();
}

void Widget::superDownwardProgression(QMap<QString, QVariant> data) {
  auto scaled = [this](int base) { return static_cast<int>(base * scaleFactor); };
  const QString progress = Text(data, "progress");
  const qint64 proportion = Int64(data, "fileProportion");
  const qint64 total = Int64(data, "fileSize");
  if (progress == kStart) {
    ui->optLabel->setText(QString::fromUtf8("正在粘贴在“") + Text(data, "numberName") +
                          QString::fromUtf8("”中复制的内容"));
    ui->cancelButton->show();
    ui->cancelButton->setGeometry(scaled(57), scaled(166), scaled(120), scaled(36));
    ui->cancelButton->setText(QString::fromUtf8("取消粘贴"));
    ui->cancelButton_2->show();
    ui->cancelButton_2->setGeometry(scaled(185), scaled(166), scaled(120), scaled(36));
    showSizeProgress(proportion, total, true);
    ui->percentLabel->hide();
  } else if (progress == kRunning) {
    showSizeProgress(proportion, total, total < kKiB);
  } else if (progress == kEnd) {
    transmissionEnded = true;
    mCloseWin();
  }
}

void Widget::progressCompleted() {
  qDebug() << "progressCompleted";
  const qint64 t = lastFileSize;
  int amount = 0;
  if (t < kKiB) {
    amount = static_cast<int>(t);
    ui->percentLabel_2->setText(QString::number(t) + "/" + QString::number(t) + "B");
  } else if (t < kMiB) {
    amount = static_cast<int>(t / kKiB);
    ui->percentLabel_2->setText(QString::number(amount) + "/" + QString::number(amount) + "KB");
  } else {
    amount = ClampToInt(t / kMiB);
    const QString m = QString::number(static_cast<double>(t) / kMiB, 'f', 2);
    ui->percentLabel_2->setText(m + "/" + m + "MB");
  }
  ui->progressBar->setMaximum(amount);
  ui->progressBar->setValue(amount);
  mSleep(kEndWaitMs);
}

void Widget::startLoadingAnimation() {
  if (lastFileProportion != lastFileSize) progressCompleted();
  if (clientApp == kPartnerClientApp) {
    mSleep(kEndWaitMs);
    mCloseWin();
    return;
  }
  ui->optLabel->setText(QString::fromUtf8("正在保存文件至电脑"));
  ui->cancelButton->hide();
  ui->percentLabel_2->hide();
  ui->progressBar->hide();
  if (animationMade) return;
  animationMade = true;
  loadingAnimation = new ImageAnimation(this);
  loadingAnimation->setAnimation(kAnimationFrames, kAnimationIntervalMs);
  const int side = static_cast<int>(kAnimationSide * scaleFactor);
  loadingAnimation->setGeometry(static_cast<int>((width() - kAnimationSide * scaleFactor) / 2),
                                static_cast<int>((height() - kAnimationSide * scaleFactor) / 2), side, side);
  loadingAnimation->raise();
  loadingAnimation->show();
  loadingAnimation->start();
}

void Widget::stopLoadingAnimation() {
  if (loadingAnimation) loadingAnimation->stop();
}

void Widget::sendReply(const QByteArray& reply, bool directForward) {
  if (sendDirect == "1") {
    emit sigSendIpcMsg(peerName, reply);
    return;
  }
  const QByteArray source = (kForwardSourcePrefix + hashId).toLocal8Bit();
  const QList<QByteArray> targets{peerName.toLocal8Bit()};
  if (directForward) {
    if (worker) worker->transferSendForward(source, targets, 1, reply);
  } else {
    emit signalSendForward(source, targets, 1, reply);
  }
}

void Widget::cancelAnswer() {
  if (connectorMode()) {
    sendReply(kReplyCancel, false);
    mSleep(kReplyWaitMs);
    emit sigSendIpcClose();
  } else if (bothMode()) {
    sendReply(kReplyCancel, true);
    mSleep(kReplyWaitMs);
    emit sigSendIpcClose();
    if (webSocket && socketConnected) {
      webSocket->sendTextMessage(kReplyCancel);
      closeWebSocket();
    }
  } else if (webSocket && socketConnected) {
    webSocket->sendTextMessage(kReplyCancel);
    closeWebSocket();
  }
  close();
}

void Widget::on_cancelButton_clicked() {
  hide();
  PopupsClick record;
  record.endReason = 3;
  TrackEvent(PopupsClick::kKind, record);
  if (connectorMode()) qDebug() << "SDK cancel transfer，send CANCEL_DOWNLOAD";
  else if (bothMode()) qDebug() << "SDK_and_WebSocket CANCEL_DOWNLOAD";
  else if (webSocket && socketConnected) qDebug() << "clientSoc CANCEL_DOWNLOAD";
  cancelAnswer();
}

void Widget::mClose() {
  hide();
  PopupsClick record;
  record.endReason = 2;
  TrackEvent(PopupsClick::kKind, record);
  if (lastProgress == kEnd && (scene == kSceneSuite || peerName == kFileManager)) {
    qDebug() << "olmarSuite. Do not send CANCEL_DOWNLOAD";
    mCloseWin();
    return;
  }
  qDebug() << "mClose CANCEL_DOWNLOAD";
  cancelAnswer();
}

void Widget::noticePopupBox(QMap<QString, QVariant> data, QString msg) {
  Q_UNUSED(msg);
  firstMessageSeen = false;
  qDebug() << "endTransmission notice:{}";
  showPopup(data, false);
}

void Widget::retryPopupBox(QMap<QString, QVariant> data, QString msg) {
  firstMessageSeen = false;
  qDebug() << "endTransmission retry" << msg;
  showPopup(data, true);
}

void Widget::showPopup(const QMap<QString, QVariant>& data, bool retry) {
  auto scaled = [this](int base) { return static_cast<int>(base * scaleFactor); };
  const qint32 fileNumber = Int32(data, "fileNumber");
  const qint32 successFile = Int32(data, "successFile");
  if (fileNumber < successFile) {
    mCloseWin();
    if (!retry) qDebug() << "notice endTransmission!";
    return;
  }
  ui->percentLabel->setGeometry(scaled(57), scaled(100), scaled(248), scaled(40));
  ui->optLabel->setGeometry(scaled(57), scaled(56), scaled(248), scaled(41));
  const QString failed = QString::number(static_cast<qint64>(fileNumber) - successFile);
  QString title;
  if (successFile == 0) title = failed + QString::fromUtf8(" 个文件传输失败");
  else if (successFile != fileNumber)
    title = QString::number(successFile) + QString::fromUtf8(" 个文件传输成功，") + failed +
            QString::fromUtf8(" 个文件传输失败");
  if (!title.isEmpty()) {
    ui->optLabel->setText(title);
    const QString reason = Text(data, "failureReason");
    ui->percentLabel->setText(reason);
    const int textWidth = QFontMetrics(ui->percentLabel->font()).boundingRect(reason).width();
    ui->percentLabel->setAlignment(textWidth > ui->percentLabel->width() ? Qt::AlignLeft : Qt::AlignCenter);
  }
  if (ui->percentLabel->isHidden()) ui->percentLabel->show();
  ui->cancelButton->hide();
  if (ui->cancelButton_2->isHidden()) ui->cancelButton_2->show();
  ui->cancelButton_2->setGeometry(scaled(57), scaled(166), scaled(248), scaled(36));
  ui->cancelButton_2->setText(QString::fromUtf8(retry ? "重试" : "知道了"));
  const bool enabled = Int32(data, retry ? "retry" : "notice") != 0;
  ui->cancelButton_2->setEnabled(enabled);
  ui->cancelButton_2->setStyleSheet(enabled ? kBlueStyle : kFadedStyle);
  popupKind = retry ? kPopupRetry : kPopupNotice;
  ui->percentLabel_2->hide();
  ui->progressBar->hide();
}

void Widget::on_cancelButton_2_clicked() {
  if (popupKind == kPopupRetry) {
    qDebug() << "retry position retry";
    if (connectorMode() && sendDirect == "1") emit sigSendIpcMsg(peerName, kReplyRetry);
    hide();
    return;
  }
  qDebug() << "key position knew" << popupKind;
  if (transferKind == kKindSuper) {
    sendReply(kReplyUnderstood, false);
    // As for the cancel answer: the worker hands the reply on before the connector closes.
    mSleep(kReplyWaitMs);
    emit sigSendIpcClose();
    close();
    return;
  }
  hide();
  qDebug() << "click button'knew'!";
  if (connectorMode()) {
    emit sigSendIpcClose();
  } else if (bothMode()) {
    emit sigSendIpcClose();
    if (socketConnected) closeWebSocket();
  } else {
    closeWebSocket();
  }
  close();
}

void Widget::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    qDebug() << "keyPress Key_Enter || Key_Return";
    if (popupKind == kPopupRetry && ui->cancelButton_2->isVisible()) {
      qDebug() << "cancelButton_2 isVisible";
      // The signal itself, so a disabled button still retries.
      emit ui->cancelButton_2->clicked();
    }
    return;
  }
  QWidget::keyPressEvent(event);
}

void Widget::mCloseWin() {
  qDebug() << "Widget mCloseWin";
  if (connectorMode()) {
    emit sigSendIpcClose();
  } else if (bothMode()) {
    emit sigSendIpcClose();
    if (socketConnected) closeWebSocket();
  } else {
    closeWebSocket();
  }
  close();
}

void Widget::mSleep(int ms) {
  // A monotonic clock: the time of day wraps at midnight and would end the wait at once.
  QElapsedTimer timer;
  timer.start();
  for (qint64 left = ms; left > 0; left = ms - timer.elapsed())
    QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(std::min<qint64>(left, kSleepSliceMs)));
}

void Widget::systimer() {
  if (!progressSeen) mCloseWin();
}

void Widget::closeEvent(QCloseEvent* event) {
  if (isVisible()) {
    qDebug() << "closeEvent hide";
    hide();
  }
  qDebug() << "closeEvent";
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
  if (at.x() >= 30 * s && at.x() <= 331 * s && at.y() >= 15 * s && at.y() <= 223 * s) {
    dragging = true;
    pressPos = at;
  }
}

void Widget::mouseMoveEvent(QMouseEvent* event) {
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

void Widget::slotClosedProgress() {
  if (mode == kConnectorMode || !transmissionEnded) mCloseWin();
}
