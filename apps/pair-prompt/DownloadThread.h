#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

#include "apps/pair-prompt/Settings.h"
#include "apps/pair-prompt/ShareRecords.h"

class HttpWork;

// Downloads the offers a progress popup hands it, on the thread it was moved to. Its worker
// stays on the thread that built this object (the GUI thread), where progress and ping arrive.
class DownloadThread : public QObject {
  Q_OBJECT

 public:
  // stallMs: a download that receives no byte for so long fails.
  DownloadThread(QString address, QString dir, QObject* parent, int stallMs = PairPrompt::DownloadStallMs());
  ~DownloadThread() override;

  // The worker that downloads (its progress and ping slots run on the GUI thread).
  HttpWork* Worker() const { return m_worker.get(); }

 signals:
  void SigWorkFinished(int success, int error, QStringList list);
  void SigCurrentFileName(QString name);
  void SigProgress(int progress);
  // Declared for the progress popup; never emitted here.
  void SigStatus(OlmarShare_Status status, QString reason);
  void SigPingError();
  // The worker's request for a new reachability check while data still arrives.
  void SigStartPing();

 public slots:
  // One download at a time: an offer handed over while one runs (from inside its wait) is
  // dropped with a log line and no report; the running download keeps its own.
  void WorkSlot(TaskInfo task);

 private:
  struct DeferredDelete {
    void operator()(QObject* object) const;
  };
  std::unique_ptr<HttpWork, DeferredDelete> m_worker;
  QString m_address;
  QString m_dir;
};
