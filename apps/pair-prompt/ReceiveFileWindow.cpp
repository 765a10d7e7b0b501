/*
 * Asks the user whether to take an offered share and guards the disk while it downloads.
 * ShowWindow stores the task and starts the answer timer; from there accept, refuse or time-out
 * ends the question. Accepting checks the free space, sends the agreement and hands the task to
 * the progress popup, after which a second timer keeps polling the save volume. Status, exit and
 * ping signals of the progress popup, the storage notice and the HTTP worker are relayed through
 * this window, so a listener needs to connect only here.
 */
#include "apps/pair-prompt/ReceiveFileWindow.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMovie>
#include <QPixmap>
#include <QUrl>

#include <json/json.h>

#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/HttpWork.h"
#include "apps/pair-prompt/ProgressWindow.h"
#include "apps/pair-prompt/ResultTexts.h"
#include "apps/pair-prompt/ResultWindow2.h"
#include "apps/pair-prompt/UsageReport.h"
#include "apps/pair-prompt/WindowDrag.h"
#include "platform/DiskSpace.h"
#include "ui_ReceiveFileWindow.h"

namespace {

constexpr const char* kUsageEvent = "W688|10056";
constexpr int kButtonRefuse = 1;
constexpr int kButtonReceive = 2;
constexpr int kNoThumbWidth = 368;
constexpr int kNoThumbHeight = 178;
constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = kKiB * 1024;
constexpr qint64 kGiB = kMiB * 1024;
const char* const kStorageFullText = "电脑存储空间不足,请清理电脑存储空间后再试。";

// The folder itself when it exists, else its nearest existing ancestor (a save folder made only
// at the first download still has a volume).
QString ExistingFolder(const QString& path) {
  // Made absolute first, so a relative path climbs through the working directory's real parents;
  // cleanPath drops ".." and a trailing slash, which would disturb the climb.
  QString current = QDir::cleanPath(QDir(path).absolutePath());
  while (!QFileInfo::exists(current)) {
    const QString up = QFileInfo(current).path();
    // The root is its own parent, so this ends the loop even if no ancestor exists. With only "/a"
    // present, "/a/b/c" goes to "/a/b" and then "/a".
    if (up == current) break;
    current = up;
  }
  return current;
}

}  // namespace

// The progress popup is built along with the question, and its constructor already starts the
// download thread; that thread gets no work until CreateTask shows the popup.
ReceiveFileWindow::ReceiveFileWindow(const QString& senderName, const QString& phoneAddress, const QString& saveDir,
                                     const QString& fourthText, QWidget* parent, int answerMs, int diskMs)
    : PairPrompt::FramelessPopup(parent),
      ui(new Ui::ReceiveFileWindow),
      m_resultWindow(std::make_unique<ResultWindow2>()),
      m_progress(std::make_unique<ProgressWindow>(senderName, phoneAddress, saveDir, fourthText)),
      m_httpWork(std::make_unique<HttpWork>()),
      m_senderName(PairPrompt::CutForDisplay(senderName, PairPrompt::kShownNameChars)),
      m_phoneAddress(phoneAddress),
      m_answerMs(answerMs),
      m_diskMs(diskMs) {
  ui->setupUi(this);
  // Init uses the widgets made by setupUi and the objects from the initializer list, so it must
  // come after both.
  Init();
  // Free space is asked of the save folder's own volume (not of "/" and its first component).
  m_volumePath = saveDir;
}

// Defined here because the unique_ptr members need their complete types, which the header only
// forward-declares. Destroying m_progress stops its download thread and can block for up to 30
// seconds.
ReceiveFileWindow::~ReceiveFileWindow() { delete ui; }

// Meant to run once, from the constructor: a second call would connect every signal again and each
// slot would then run twice.
void ReceiveFileWindow::Init() {
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  PairPrompt::AddPopupShadow(*ui->widget);

  ProgressWindow* progress = m_progress.get();
  connect(this, &ReceiveFileWindow::SigStop, progress, &ProgressWindow::CancelSlot);
  connect(progress, &ProgressWindow::SigStatus, this, &ReceiveFileWindow::SigStatus);
  connect(m_resultWindow.get(), &ResultWindow2::SigStatus, this, &ReceiveFileWindow::SigStatus);
  connect(ui->pb_refuse, &QPushButton::clicked, this, &ReceiveFileWindow::RefuseSlot);
  connect(ui->pb_receive, &QPushButton::clicked, this, &ReceiveFileWindow::ReceiveSlot);
  connect(&m_diskTimer, &QTimer::timeout, this, &ReceiveFileWindow::PCTimerSlot);
  connect(&m_answerTimer, &QTimer::timeout, this, &ReceiveFileWindow::TimerSlot);
  connect(m_httpWork.get(), &HttpWork::SigFinished, this, &ReceiveFileWindow::FinishedSlot);
  connect(progress, &ProgressWindow::SigExit, this, &ReceiveFileWindow::SigExit);
  connect(this, &ReceiveFileWindow::SigPingError, progress, &ProgressWindow::SigPingError);
  connect(m_httpWork.get(), &HttpWork::SigStartPing, this, &ReceiveFileWindow::SigStartPing);
  // The download worker's request for a new reachability check comes through the progress popup.
  connect(progress, &ProgressWindow::SigStartPing, this, &ReceiveFileWindow::SigStartPing);
}

// Units are powers of 1024 and the unit is chosen before rounding: 1536 bytes give 1.50KB, while
// 1048575 bytes are still below a MiB and show as 1024.00KB.
QString ReceiveFileWindow::SizeText(qint64 totalSize) {
  if (totalSize < kKiB) return QString(",共%1B?").arg(totalSize);
  if (totalSize < kMiB) return QString::fromUtf8(",共%1KB?").arg(static_cast<double>(totalSize) / 1024, 0, 'f', 2);
  if (totalSize < kGiB)
    return QString::fromUtf8(",共%1MB?").arg(static_cast<double>(totalSize) / 1024 / 1024, 0, 'f', 2);
  return QString::fromUtf8(",共%1GB?").arg(static_cast<double>(totalSize) / 1024 / 1024 / 1024, 0, 'f', 2);
}

QString ReceiveFileWindow::OfferText(const QString& senderName, const TaskInfo& task) {
  return PairPrompt::WithCountSummary(QString::fromUtf8("是否接收%1向您发送的").arg(senderName),
                                      PairPrompt::CountsOf(task)) +
         SizeText(task.totalSize);
}

// The two-argument arg() fills both places in one pass, so percent signs in the encoded id are not
// taken for placeholders. An id "a&b" becomes "a%26b" and stays one query value.
QString ReceiveFileWindow::ThumbnailAddress(const QString& address, const QString& taskId) {
  return QString("https://%1/thumbnail?taskId=%2").arg(address, QString::fromLatin1(QUrl::toPercentEncoding(taskId)));
}

void ReceiveFileWindow::ShowWindow(const TaskInfo& task) {
  m_answerTimer.start(m_answerMs);
  qDebug() << "timer start";
  m_task = task;
  if (task.thumbnail.isEmpty()) {
    ui->lb_tb->hide();
    resize(kNoThumbWidth, kNoThumbHeight);
    adjustSize();
  } else {
    // The offer's thumbnail field only decides whether to ask; the picture is requested by task id
    // and arrives in FinishedSlot, with the animation shown until then.
    m_httpWork->GetThumbnail(ThumbnailAddress(m_phoneAddress, task.id));
    // QLabel does not take ownership of a movie, so the label is made its parent and deletes it.
    auto* movie = new QMovie(":/pic/icon/loading.gif", QByteArray(), ui->lb_tb);
    ui->lb_tb->setMovie(movie);
    movie->start();
    ui->lb_tb->setScaledContents(true);
    ui->lb_tb->show();
  }
  ui->lb_title->setText(OfferText(m_senderName, task));
  PairPrompt::PlaceBottomRight(*this);
  show();
  m_isShow = true;
}

double ReceiveFileWindow::GetDiskSpace(const QString& path) {
  platform::DiskSpaceInfo info;
  int errorNumber = 0;
  const QString folder = ExistingFolder(path);
  if (!platform::DiskSpace().Query(folder.toUtf8().toStdString(), info, errorNumber)) {
    // Unknown space counts as none: nothing is written to a volume that cannot be asked.
    qDebug() << "free space of" << folder << "cannot be queried:" << errorNumber;
    return 0;
  }
  const unsigned long long bytes = info.available;
  qDebug() << QString::asprintf("DISK_FREE == %llu KB  %llu MB  %llu GB", bytes >> 10, bytes >> 20, bytes >> 30);
  // Whole MiB, rounded down: 1048575 free bytes give 0, which PCTimerSlot treats as a full disk.
  return static_cast<double>(bytes >> 20);
}

bool ReceiveFileWindow::Fits(const TaskInfo& task) {
  const double size = static_cast<double>(task.totalSize) / 1024 / 1024;
  return size < GetDiskSpace(m_volumePath);
}

void ReceiveFileWindow::ShowStorageFull() { m_resultWindow->ShowWindow(QString::fromUtf8(kStorageFullText)); }

void ReceiveFileWindow::CreateTask(const TaskInfo& task) {
  m_task = task;
  // ReceiveSlot has already checked, but space may have gone since, and this public method can be
  // called without it.
  if (Fits(task)) {
    m_diskTimer.start(m_diskMs);
    m_progress->ShowWindow(task);
    return;
  }
  m_diskTimer.stop();
  g_isexit = false;
  ShowStorageFull();
  emit SigStatus(ShareFailed, "no enough space");
}

void ReceiveFileWindow::ReceiveSlot() {
  qDebug() << "start ReceiveFileWindow::ReceiveSlot";
  close();
  m_answerTimer.stop();
  if (Fits(m_task)) {
    m_isShow = false;
    // The agreement is sent only after the space check, and before CreateTask passes the work to
    // the download thread.
    HttpWork().SendAgree();
    CreateTask(m_task);
    SendUdp(kButtonReceive);
    return;
  }
  m_diskTimer.stop();
  g_isexit = false;
  emit SigStatus(ShareFailed, "no enough space");
  ShowStorageFull();
}

void ReceiveFileWindow::RefuseSlot() {
  // Stopped here too, so a "timeout" report can never follow the refusal.
  m_answerTimer.stop();
  emit SigStatus(ShareCancelled, "user refuse");
  close();
  HttpWork().SendRefuse();
  SendUdp(kButtonRefuse);
}

void ReceiveFileWindow::SendUdp(int button) {
  Json::Value value(Json::objectValue);
  value["button"] = button;
  PairPrompt::SendUsageEvent(kUsageEvent, value);
}

void ReceiveFileWindow::TimerSlot() {
  // The timer is not single-shot; left running, it would report the time-out again after every
  // interval.
  m_answerTimer.stop();
  qDebug() << "timer end";
  emit SigTimeout(ShareCancelled, "timeout");
  close();
}

// Runs on each tick of the disk timer. Once g_pingProcessExite is set the timer stops, but this
// last tick still checks the space. A volume that can no longer be queried also reads as 0 and
// ends the download.
void ReceiveFileWindow::PCTimerSlot() {
  if (g_pingProcessExite) m_diskTimer.stop();
  if (GetDiskSpace(m_volumePath) != 0) return;
  qDebug() << QString("GetDiskSpace:%1").arg(m_volumePath);
  m_progress->close();
  // CancelSlot sets g_isStop, which stops the download, and its ShareCancelled status reaches
  // listeners through the relay in Init.
  m_progress->CancelSlot();
  m_diskTimer.stop();
  ShowStorageFull();
}

void ReceiveFileWindow::FinishedSlot(bool success, QByteArray data) {
  if (success) {
    QPixmap picture;
    if (picture.loadFromData(data)) {
      ui->lb_tb->setPixmap(picture);
      ui->lb_tb->setScaledContents(true);
      ui->lb_tb->show();
      return;
    }
    qDebug() << "thumbnail is no picture:" << data.size() << "bytes";
  }
  // Reached after a failed request and after data that is no picture: clearing removes the loading
  // animation and leaves a plain grey area.
  ui->lb_tb->clear();
  ui->lb_tb->setStyleSheet("background: #F8F8F8");
  ui->lb_tb->show();
}
