#include "apps/pair-prompt/ProgressWindow.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFontMetrics>
#include <QSharedMemory>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "apps/pair-prompt/DownloadThread.h"
#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/PopupRegistry.h"
#include "apps/pair-prompt/ResultTexts.h"
#include "apps/pair-prompt/ResultWindow.h"
#include "apps/pair-prompt/ResultWindow1.h"
#include "apps/pair-prompt/Settings.h"
#include "apps/pair-prompt/SharedSegment.h"
#include "apps/pair-prompt/WindowDrag.h"
#include "platform/ChildProcess.h"
#include "ui_ProgressWindow.h"

namespace {

const char* const kButtonEvent = "W688|10057";
constexpr int kCancelButton = 1;
constexpr int kBackgroundButton = 3;
// "-source" of both notices.
const char* const kToastSource = "4";
// A download stuck in its request gets this long to see the stop before the thread is left.
constexpr unsigned long kThreadEndMs = 30000;
// Characters of a file name measured for its label.
constexpr int kShownFileNameChars = 1024;

}  // namespace

ProgressWindow::ProgressWindow(const QString& senderName, const QString& phoneAddress, const QString& saveDir,
                               const QString& sessionTag, QWidget* parent)
    : PairPrompt::FramelessPopup(parent),
      ui(new Ui::ProgressWindow),
      m_downloadThread(new DownloadThread(phoneAddress, saveDir, nullptr)),
      m_resultWindow(new ResultWindow),
      m_resultWindow1(new ResultWindow1),
      m_senderName(PairPrompt::CutForDisplay(senderName, PairPrompt::kShownNameChars)),
      m_phoneAddress(phoneAddress),
      m_sessionTag(sessionTag) {
  ui->setupUi(this);
  Init();
}

ProgressWindow::~ProgressWindow() {
  delete ui;
  qDebug() << "aaaaaa";
  StopPoll();
  // Its end detaches the segment and removes the key files this process made.
  delete shm;
  shm = nullptr;
  // The running download sees the stop at its next data; the thread then ends and its finished
  // signal deletes the download object.
  g_isStop = true;
  m_thread->quit();
  if (!m_thread->wait(kThreadEndMs)) qDebug() << "ProgressWindow: the download thread did not end";
  if (m_downloadThread) m_downloadThread->deleteLater();
}

void ProgressWindow::Init() {
  PairPrompt::MakeFramelessPopup(*this);

  m_thread = std::make_unique<QThread>();
  m_downloadThread->moveToThread(m_thread.get());
  connect(m_thread.get(), &QThread::finished, m_downloadThread.data(), &QObject::deleteLater);
  m_thread->start(QThread::InheritPriority);

  m_nameTimer.setSingleShot(true);
  connect(&m_nameTimer, &QTimer::timeout, this, &ProgressWindow::ShowFileName);

  connect(ui->pb_cancel, &QPushButton::clicked, this, &ProgressWindow::CancelSlot);
  connect(ui->pb_receive, &QPushButton::clicked, this, &ProgressWindow::ReceiveSlot);

  PairPrompt::RegisterShareMetaTypes();

  connect(this, &ProgressWindow::SigWork, m_downloadThread.data(), &DownloadThread::WorkSlot);
  connect(m_downloadThread.data(), &DownloadThread::SigWorkFinished, this, &ProgressWindow::WorkFinishedSlot);
  connect(m_downloadThread.data(), &DownloadThread::SigCurrentFileName, this, &ProgressWindow::CurrentFileNameSlot);
  connect(m_downloadThread.data(), &DownloadThread::SigProgress, this, &ProgressWindow::ProgressSlot);
  connect(m_downloadThread.data(), &DownloadThread::SigStatus, this, &ProgressWindow::SigStatus);
  connect(this, &ProgressWindow::SigPingError, m_downloadThread.data(), &DownloadThread::SigPingError);
  connect(m_downloadThread.data(), &DownloadThread::SigStartPing, this, &ProgressWindow::SigStartPing);
}

void ProgressWindow::ShowWindow(const TaskInfo& task) {
  qDebug() << "ProgressWindow::ShowWindow enter";
  m_task = task;
  m_text = PairPrompt::WithCountSummary(QString::fromUtf8("正在接收%1向您发送的").arg(m_senderName),
                                        PairPrompt::CountsOf(task));
  ui->lb_title->setText(m_text);
  ui->progressBar->setValue(0);
  adjustSize();
  PairPrompt::PlaceBottomRight(*this);
  show();
  m_isShow = true;
  emit SigWork(task);
}

void ProgressWindow::SetStatus(bool isShow) { m_isShow = isShow; }

void ProgressWindow::CurrentFileNameSlot(QString name) {
  // A repaint per file held thousands of small files up for seconds: the name is shown at once
  // when the last repaint is old enough, else when the pause is over.
  m_fileName = name;
  if (!m_nameShown.isValid() || m_nameShown.elapsed() >= kNameRepaintMs) {
    ShowFileName();
  } else if (!m_nameTimer.isActive()) {
    m_nameTimer.start(static_cast<int>(kNameRepaintMs - m_nameShown.elapsed()));
  }
}

void ProgressWindow::ShowFileName() {
  m_nameTimer.stop();
  // Measured on a cut of the name: an eliding of the whole of a huge name would take its memory
  // and time in the layout; the cut is still wider than the label.
  QString name = PairPrompt::CutForDisplay(m_fileName, kShownFileNameChars);
  const QFontMetrics metrics(ui->lb_fileName->font());
  const int room = ui->lb_fileName->width() - 10;
  if (metrics.horizontalAdvance(name) > room) name = metrics.elidedText(name, Qt::ElideRight, room);
  ui->lb_fileName->setText(name);
  ui->widget->repaint();
  ui->lb_fileName->repaint();
  m_nameShown.start();
}

void ProgressWindow::ProgressSlot(int progress) { ui->progressBar->setValue(progress); }

void ProgressWindow::CancelSlot() {
  emit SigStatus(ShareCancelled, "user interrupt");
  g_isStop = true;
  QString none;
  SendUdp(kButtonEvent, "button", none, kCancelButton);
  close();
}

QStringList ProgressWindow::ToastArguments(const QString& title, const QString& text, const QString& id) const {
  return {"-title",  title,         "-informativeText", text, "-appID",    PairPrompt::AppId(),
          "-source", kToastSource,  "-id",              id,   "-processId", QString::number(QCoreApplication::applicationPid())};
}

bool ProgressWindow::StartToast(const QStringList& arguments) {
  std::vector<std::string> args;
  for (const QString& a : arguments) {
    const QByteArray bytes = a.toUtf8();
    args.emplace_back(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  }
  const QByteArray program = QFile::encodeName(PairPrompt::PopNoticePath());
  const int rc = platform::StartDetached(std::string(program.constData(), static_cast<std::size_t>(program.size())),
                                         args, false, false);
  if (rc != 0) qDebug() << "notice program not started:" << std::strerror(rc);
  return rc == 0;
}

void ProgressWindow::ReceiveSlot() {
  close();
  const QString id = "PairPrompt" + QDateTime::currentDateTime().toString("MMddhhmmss");
  const QStringList arguments = ToastArguments(QString::fromUtf8("接收中"), m_text, id);
  qDebug() << "exePath" << PairPrompt::PopNoticePath();
  if (!StartToast(arguments)) qDebug() << "TOASTEXE failed " << arguments;
  qDebug() << "ReceiveSlot" << id;
  m_isShow = false;
  QString none;
  SendUdp(kButtonEvent, "button", none, kBackgroundButton);
  // One poll at a time: a second press first ends the one before.
  StopPoll();
  {
    std::lock_guard<std::mutex> lock(m_pollLock);
    m_pollStop = false;
    m_pollKey = shm ? shm->key() : PairPrompt::SegmentKey(QString::number(QCoreApplication::applicationPid()));
  }
  m_pollWatcher = std::make_unique<QFutureWatcher<bool>>();
  connect(m_pollWatcher.get(), &QFutureWatcher<bool>::finished, this, &ProgressWindow::uishowSlot);
  m_pollWatcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), this, &ProgressWindow::searchMemory));
}

bool ProgressWindow::searchMemory() {
  const QByteArray own = QByteArray::number(QCoreApplication::applicationPid());
  QString key;
  {
    std::lock_guard<std::mutex> lock(m_pollLock);
    key = m_pollKey;
  }
  // A segment object of the poll's own, attached for one look at a time: whatever detaches `shm`
  // meanwhile (the end of the process) never pulls the segment from under a look, and the poll
  // holds no attachment that would keep the segment alive after the process.
  QSharedMemory segment(key);
  for (;;) {
    {
      // The pause; never under the segment's lock. A stop ends it at once.
      std::unique_lock<std::mutex> lock(m_pollLock);
      if (m_pollWake.wait_for(lock, std::chrono::milliseconds(kWakePollMs), [this] { return m_pollStop; }))
        return false;
    }
    if (!segment.attach(QSharedMemory::ReadWrite)) {
      qDebug() << "searchMemory not attach";
      qDebug() << "ProgressWindow::searchMemory attach failed";
      continue;
    }
    const bool woken = PairPrompt::ReadSegmentText(segment) == own;
    if (woken) {
      qDebug() << "process id is same";
      PairPrompt::WriteSegmentText(segment, "mid");
    }
    segment.detach();
    if (woken) return true;
  }
}

void ProgressWindow::StopPoll() {
  {
    std::lock_guard<std::mutex> lock(m_pollLock);
    m_pollStop = true;
  }
  m_pollWake.notify_all();
  if (m_pollWatcher) m_pollWatcher->waitForFinished();
}

void ProgressWindow::uishowSlot() {
  auto* watcher = dynamic_cast<QFutureWatcher<bool>*>(sender());
  if (!watcher || watcher != m_pollWatcher.get() || !watcher->result()) return;
  qDebug() << "ProgressWindow::uishowSlot";
  m_isShow = true;
  show();
}

void ProgressWindow::WorkFinishedSlot(int success, int error, QStringList list) {
  qDebug() << "start ProgressWindow::WorkFinishedSlot";
  if (m_nameTimer.isActive()) ShowFileName();
  StopPoll();
  if (shm && shm->isAttached()) {
    if (shm->detach()) {
      qDebug() << "WorkFinishedSlot shm detach success!";
    } else {
      qDebug() << "WorkFinishedSlot shm detach failed!";
    }
  }
  if (error > 0) {
    emit SigStatus(ShareFailed, QString::fromUtf8("接收失败"));
  } else {
    emit SigStatus(ShareSuccess, QString::fromUtf8("接收成功"));
  }
  QString title;
  QString text;
  bool withFiles = false;
  MessageWindow(list, success, error, title, text, withFiles);
  if (m_isShow) {
    close();
    if (withFiles) {
      m_resultWindow->ShowWindow(title, text, list);
    } else {
      m_resultWindow1->ShowWindow(title, text);
    }
    return;
  }
  qDebug() << "QueryToast" << 0 << 0 << success << error;
  MessageToast(list, success, error, title, text, withFiles);
  const QStringList arguments =
      ToastArguments(title, text, QString("PairPrompt_%1_%2_%3").arg(m_sessionTag).arg(success).arg(error));
  if (!StartToast(arguments)) qDebug() << "TOASTEXE failed" << arguments;
  emit SigExit();
}

void ProgressWindow::MessageWindow(const QStringList& files, int success, int failure, QString& title,
                                   QString& text, bool& withFiles) {
  PairPrompt::ComposeResult(m_senderName, PairPrompt::CountsOf(m_task), files, success, failure, g_downalodPath,
                            fileType, title, text, withFiles);
}

void ProgressWindow::MessageToast(const QStringList& files, int success, int failure, QString& title,
                                  QString& text, bool& withFiles) {
  PairPrompt::ComposeResult(m_senderName, PairPrompt::CountsOf(m_task), files, success, failure, g_downalodPath,
                            fileType, title, text, withFiles);
}

void ProgressWindow::SendUdp(const QString& eventId, const QString& key, QString& fileTypeText, int value) {
  PairPrompt::SendValueEvent(eventId, key, fileTypeText, value);
}

void ProgressWindow::DeleteProcessId() { PairPrompt::UnregisterProcess(); }
