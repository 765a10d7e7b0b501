/*
 * Runs a download for each accepted offer and reports its counts and file list through
 * SigWorkFinished. The worker has no parent, so moving this object to another thread leaves it
 * behind; WorkSlot calls DownloadFile on this object's thread, while SigPingError reaches the
 * worker on its own.
 */
#include "apps/pair-prompt/DownloadThread.h"

#include <QDebug>
#include <QDir>

#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/HttpWork.h"

void DownloadThread::DeferredDelete::operator()(QObject* object) const {
  // The worker may live on another thread than the one destroying this object, so its own event
  // loop deletes it.
  if (object) object->deleteLater();
}

DownloadThread::DownloadThread(QString address, QString dir, QObject* parent, int stallMs)
    : QObject(parent),
      m_worker(new HttpWork(nullptr, PairPrompt::Waits().postMs, stallMs)),
      m_address(std::move(address)),
      m_dir(std::move(dir)) {
  PairPrompt::RegisterShareMetaTypes();
  // Passed on as they are emitted (on the download thread); their receivers pick their own way.
  connect(m_worker.get(), &HttpWork::SigCurrentFileName, this, &DownloadThread::SigCurrentFileName,
          Qt::DirectConnection);
  connect(m_worker.get(), &HttpWork::SigProgress, this, &DownloadThread::SigProgress, Qt::DirectConnection);
  connect(m_worker.get(), &HttpWork::SigStartPing, this, &DownloadThread::SigStartPing, Qt::DirectConnection);
  connect(this, &DownloadThread::SigPingError, m_worker.get(), &HttpWork::PingErrorSlot);
}

DownloadThread::~DownloadThread() = default;

void DownloadThread::WorkSlot(TaskInfo task) {
  qDebug() << "DownloadThread::WorkSlot enter";
  if (m_worker->Downloading()) {
    qDebug() << "DownloadThread::WorkSlot: a download runs, offer not started:" << task.id.left(64);
    return;
  }
  // Cleared after the busy check, so a dropped offer cannot undo a cancel meant for the running
  // download.
  g_isStop = false;
  if (!QDir(m_dir).exists() && !QDir().mkpath(m_dir)) qDebug() << "DownloadThread::WorkSlot mkpath failed";
  const QString address = HttpWork::DownloadAddress(m_address, task.id);
  const bool ok = m_worker->DownloadFile(address, m_dir, task);
  if (!ok) qDebug() << "DownloadFile failed";
  const int success = m_worker->GetSuccessNum();
  // With 3 files offered and 3 received this is 0; a fourth entry in the stream then raises it to
  // 1 below.
  int error = task.fileCount - success;
  // A stream the offer does not describe never reads as a success, whatever it delivered.
  if (!ok && m_worker->StreamBroken() && error < 1) error = 1;
  emit SigWorkFinished(success, error, m_worker->GetFileList());
}
