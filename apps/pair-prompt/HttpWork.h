#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/ShareRecords.h"

class QEventLoop;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// The program's sender of events to the connection service, and its download worker.
// Event side: every post builds its own request and waits for the answer at most `postMs`.
// Download side: DownloadFile runs on the caller's (worker) thread and cuts the phone's stream
// into files; the object itself stays on the GUI thread, where the progress and ping slots run.
class HttpWork : public QObject {
  Q_OBJECT

 public:
  explicit HttpWork(QObject* parent = nullptr, int postMs = PairPrompt::Waits().postMs,
                    int stallMs = PairPrompt::Waits().stallMs);
  ~HttpWork() override;

  // Posts body to url and waits for the answer (user input stays queued meanwhile).
  void PostRequest(const QString& url, const QByteArray& body);

  void SendLaunchSuccess();
  void SendTessarAgree(const QString& value);
  void SendAgree();
  void SendRefuse();
  void LaunchTessary();
  void SendReportNFC(int result, int number);

  // "<count>#<text>" with the count of "#" and the text, in the log's 8-bit encoding.
  static QByteArray CountedBody(const QString& hashAndJson);

  // --- Download side ---

  // Downloads one offer from the phone at address into folder; true when the request ended
  // without a network or stream error. Counts and list start afresh for every offer. A call made
  // while a download runs (from inside its wait) is refused and returns false at once.
  bool DownloadFile(const QString& address, const QString& folder, const TaskInfo& task);
  // True while DownloadFile runs.
  bool Downloading() const { return m_running; }
  // The last download ended at a stream the offer does not describe.
  bool StreamBroken() const { return m_protocolError; }
  int GetSuccessNum() const;
  QStringList GetFileList() const;
  // A path naming an existing file becomes the first free "<base>(N).<suffix>", N up to 999;
  // unchanged when none is free (the caller then must not write to it).
  void ModifyFileName(QString& path);
  // One step of the stream parser: at most one header and the bytes of one file.
  void dataProcess();
  // Fetches the offer's thumbnail; SigFinished tells the outcome.
  void GetThumbnail(const QString& address);

  // "https://<address>/download?taskId=<id, percent-encoded>&name=tessar".
  static QString DownloadAddress(const QString& address, const QString& taskId);
  // Removes ".<name>.part-<pid>" files in folder whose process no longer runs.
  static void RemoveStaleParts(const QString& folder);

 signals:
  void SigCurrentFileName(QString name);
  void SigProgress(int progress);
  void SigFinished(bool success, QByteArray data);
  void SigStartPing();

 public slots:
  void DownloadProgressSlot(qint64 bytesReceived, qint64 bytesTotal);
  void ReadyReadSlot();
  void OnNetReplySshErrorsSlot(const QList<QSslError>& errors);
  void FinishedSlot();
  void PingErrorSlot();
  void testOutput();

 private:
  void PostToLinkHost(const QByteArray& body);

  // What one parser step achieved.
  enum class Step { NeedMore, Progress, EntryDone, Abort };
  Step ParseStep();
  bool ReadHeader();
  void WriteBytes(qint64 count);
  void CompleteEntry();
  // Closes and removes the file being written, if any.
  void DropPartialFile();
  // A file partly written when the download ends early is not received: logged ("delete failed
  // file", with its part path when logPath) and removed.
  void DropFailedFile(bool logPath);
  void StopForProtocolError(const QString& why);
  // Reads what the reply holds, a bounded piece at a time, and takes every whole entry of it.
  void ReadAvailable();
  // Both run on the worker thread, from timers of the running download.
  void StopCancelled();
  void StopStalled();
  // Runs on the worker thread, asked for by PingErrorSlot.
  void StopUnreachable();
  qint64 Buffered() const { return m_buffer.size() - m_bufferPos; }
  const char* BufferFront() const { return m_buffer.constData() + m_bufferPos; }
  void Consume(qint64 count);
  void ResetDownload();
  // ModifyFileName's work; false when every numbered name is taken too.
  static bool FreeFileName(QString& path);
  // Closes the file being written; false (errno set) when its bytes may not all be on disk.
  bool CloseFile();

  // Worker-thread state of the running download.
  QNetworkReply* m_reply = nullptr;
  int m_fd = -1;  // the part file being written, -1 when none
  TaskInfo m_task;
  // The first entry of the offer under each file name.
  QHash<QString, int> m_entryByName;
  // ".part-<pid>", the same for every part file of this process.
  QString m_partTail;
  QString m_dir;
  QByteArray m_buffer;
  bool m_needHeader = true;
  qint64 m_headerLen = 0;
  qint64 m_fileRemaining = 0;
  QString m_filePath;
  qint32 m_successNum = 0;
  QStringList m_fileList;
  qint32 m_filesLeft = 0;
  // Entries the stream may still carry: the offer's count, and never more than the files it lists.
  qint64 m_entriesLeft = 0;
  // Bytes at the buffer's front already taken: removal costs nothing until the buffer is compacted.
  qint64 m_bufferPos = 0;
  QString m_tempPath;        // where the current file is written until it is complete
  bool m_skipEntry = false;  // the current entry's bytes are read and dropped
  bool m_protocolError = false;
  bool m_cancelled = false;
  bool m_unreachable = false;
  bool m_stalled = false;
  bool m_running = false;
  int m_stallMs;
  QTimer* m_stallTimer = nullptr;  // the running download's, restarted at every arrival

  // Read on the GUI thread while the worker writes the task.
  std::atomic<qint64> m_totalSize{0};
  // The running download's event loop, through which the GUI thread asks the worker to stop.
  QMutex m_loopLock;
  QEventLoop* m_loop = nullptr;

  // Thumbnail side (GUI thread).
  std::unique_ptr<QNetworkAccessManager> m_thumbnailManager;

  int m_postMs;
};
