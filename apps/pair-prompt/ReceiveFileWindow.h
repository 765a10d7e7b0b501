#pragma once
#include <QByteArray>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "apps/pair-prompt/FramelessPopup.h"
#include "apps/pair-prompt/ShareRecords.h"

namespace Ui {
class ReceiveFileWindow;
}
class HttpWork;
class ProgressWindow;
class ResultWindow2;

// The popup that asks whether to accept the phone's offer: who sends how much of what, a
// thumbnail, "接收" after a space check, "拒绝", and a time-out; while receiving it watches the
// free space of the save folder's volume.
class ReceiveFileWindow : public PairPrompt::FramelessPopup {
  Q_OBJECT

 public:
  static constexpr int kAnswerMs = 30000;
  static constexpr int kDiskPollMs = 10000;

  ReceiveFileWindow(const QString& senderName, const QString& phoneAddress, const QString& saveDir,
                    const QString& fourthText, QWidget* parent, int answerMs = kAnswerMs, int diskMs = kDiskPollMs);
  ~ReceiveFileWindow() override;

  void Init();
  void ShowWindow(const TaskInfo& task);
  void CreateTask(const TaskInfo& task);
  bool GetIsShow() const { return m_isShow; }
  // Free MiB (whole) of the volume that holds path or its nearest existing ancestor; 0 when it
  // cannot be queried.
  double GetDiskSpace(const QString& path);
  void SendUdp(int button);

  // ",共<n>B?" ... ",共<n>GB?".
  static QString SizeText(qint64 totalSize);
  // "是否接收<sender>向您发送的<counts><size text>".
  static QString OfferText(const QString& senderName, const TaskInfo& task);
  // "https://<address>/thumbnail?taskId=<id, percent-encoded>".
  static QString ThumbnailAddress(const QString& address, const QString& taskId);

  // Tests: the parts they look at.
  ProgressWindow* Progress() const { return m_progress.get(); }
  ResultWindow2* StorageFull() const { return m_resultWindow.get(); }
  QString VolumePath() const { return m_volumePath; }
  bool AnswerTimerRunning() const { return m_answerTimer.isActive(); }
  bool DiskTimerRunning() const { return m_diskTimer.isActive(); }

 signals:
  void SigStatus(OlmarShare_Status status, QString reason);
  void SigStop();
  void SigTimeout(OlmarShare_Status status, QString reason);
  void SigExit();
  void SigPingError();
  void SigStartPing();

 public slots:
  void ReceiveSlot();
  void FinishedSlot(bool success, QByteArray data);
  void RefuseSlot();
  void PCTimerSlot();
  void TimerSlot();

 private:
  // True when the offer fits: its size in MiB strictly below the free MiB.
  bool Fits(const TaskInfo& task);
  void ShowStorageFull();

  Ui::ReceiveFileWindow* ui;
  std::unique_ptr<ResultWindow2> m_resultWindow;
  std::unique_ptr<ProgressWindow> m_progress;
  std::unique_ptr<HttpWork> m_httpWork;
  QTimer m_diskTimer;
  QTimer m_answerTimer;
  TaskInfo m_task;
  QString m_senderName;
  QString m_phoneAddress;
  QString m_volumePath;
  bool m_isShow = false;
  int m_answerMs;
  int m_diskMs;
};
