#pragma once
#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "apps/pair-prompt/FramelessPopup.h"
#include "apps/pair-prompt/ShareRecords.h"

namespace Ui {
class ProgressWindow;
}
class DownloadThread;
class QThread;
class ResultWindow;
class ResultWindow1;

// The popup of a running download from the phone: progress and file name, cancel, receiving in
// the background behind a desktop notice (a mode "4" start brings it back through the process's
// segment), and at the end a result window or, in the background, a result notice.
class ProgressWindow : public PairPrompt::FramelessPopup {
  Q_OBJECT

 public:
  // Pause between two looks at the segment while in the background; each look takes the
  // segment's lock once.
  static constexpr int kWakePollMs = 100;
  // The file name is repainted at most this often; the last one is always shown.
  static constexpr int kNameRepaintMs = 50;

  ProgressWindow(const QString& senderName, const QString& phoneAddress, const QString& saveDir,
                 const QString& sessionTag, QWidget* parent = nullptr);
  ~ProgressWindow() override;

  void Init();
  void ShowWindow(const TaskInfo& task);
  void SetStatus(bool isShow);
  // The wake-up poll (pool thread): true once a mode "4" start wrote this process's id; false
  // when the poll was ended first.
  bool searchMemory();
  void SendUdp(const QString& eventId, const QString& key, QString& fileTypeText, int value);
  void MessageWindow(const QStringList& files, int success, int failure, QString& title, QString& text,
                     bool& withFiles);
  void MessageToast(const QStringList& files, int success, int failure, QString& title, QString& text,
                    bool& withFiles);
  void DeleteProcessId();

 signals:
  void SigWork(TaskInfo task);
  void SigStop();
  void SigStatus(OlmarShare_Status status, QString reason);
  void SigExit();
  void SigPingError();
  void uishow();
  // The download worker asks for a new reachability check; passed on to the share session.
  void SigStartPing();

 public slots:
  void CurrentFileNameSlot(QString name);
  void ProgressSlot(int progress);
  void WorkFinishedSlot(int success, int error, QStringList list);
  void CancelSlot();
  void ReceiveSlot();
  void uishowSlot();

 private:
  // Starts the notice program detached with the arguments; false when it could not start.
  static bool StartToast(const QStringList& arguments);
  QStringList ToastArguments(const QString& title, const QString& text, const QString& id) const;
  // Ends a running wake-up poll and waits for it: the segment is never detached under it.
  void StopPoll();
  // Shows the latest file name and repaints it at once.
  void ShowFileName();

  Ui::ProgressWindow* ui;
  QPointer<DownloadThread> m_downloadThread;
  std::unique_ptr<ResultWindow> m_resultWindow;
  std::unique_ptr<ResultWindow1> m_resultWindow1;
  QString m_text;
  QString m_senderName;
  QString m_phoneAddress;
  bool m_isShow = false;
  TaskInfo m_task;
  QString m_sessionTag;

  // The latest file name, shown by ShowFileName when the repaint pause is over.
  QString m_fileName;
  QTimer m_nameTimer;
  QElapsedTimer m_nameShown;

  std::unique_ptr<QThread> m_thread;
  std::unique_ptr<QFutureWatcher<bool>> m_pollWatcher;
  std::mutex m_pollLock;
  std::condition_variable m_pollWake;
  bool m_pollStop = false;
  // The key of the segment the poll looks at, taken on the main thread when the poll starts.
  QString m_pollKey;
};
