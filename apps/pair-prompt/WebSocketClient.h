#pragma once
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QWebSocket>

#include <atomic>
#include <functional>
#include <list>
#include <memory>

#include "apps/pair-prompt/ShareRecords.h"

class ReceiveFileWindow;

namespace PairPrompt {

// Waits of the share session; tests hand in short ones.
struct SessionWaits {
  int resendMs = 500;        // a status report without any answering frame is sent once more
  int closeDelayMs = 500;    // lets the last frame leave before the socket closes
  int pingStartMs = 1000;    // before the first reachability round
  int pingBoundMs = 30000;   // one `ping` run
  int pingRetryMs = 1000;    // after a `ping` that could not start
  int answerMs = 30000;      // the offer popup's answer time
  int diskMs = 10000;        // the offer popup's free-space poll while receiving
};

// The phone's server: the address itself when it names a port, else with ":8080".
QString ShareServerAddress(const QString& phoneAddress);
// The loss figure of a `ping` output reads 100 ("100%" or "100.0%").
bool PingReportsAllLost(const QString& output);
// The host `ping` is given: the address up to its first ":".
QString PingHost(const QString& address);
// "wss://<address>/websocket".
QString SessionUrl(const QString& address);
// One status report frame, its texts written as JSON strings; withReason gives the long form.
QString StatusFrame(int sequence, const QString& taskId, int status, const QString& reason, bool withReason);
// The largest frame (and message) taken from the phone; a larger one ends the link.
constexpr quint64 kMaxFrameBytes = 1 << 20;
// A frame as logged: its first 512 bytes, and its length when it is longer.
QString FrameForLog(const QString& frame);
// Why an offer document cannot be received (empty when it can): not an object, or a field the
// share records read missing ("id", "fileCount", "totalSize", "file" and each file's "name" and
// "size") or of another JSON type.
QString OfferProblem(const QJsonDocument& offer);

}  // namespace PairPrompt

// The share session with the phone: negotiation, offers into the offer popup, status reports
// back (resent once), the phone's own cancel, the reachability check and the end of the process.
class WebSocketClient : public QObject {
  Q_OBJECT

 public:
  WebSocketClient(const OlmarShareParam& param, QObject* parent,
                  const PairPrompt::SessionWaits& waits = PairPrompt::SessionWaits());
  ~WebSocketClient() override;

  void ConnectToServer(const QString& address);
  bool ParseTask(const QString& json, TaskInfo& task);
  bool ParseStatus(const QString& json);
  void KillProcess(int pid);

  // Tests: the offer popup once the first offer arrived (null before).
  ReceiveFileWindow* ReceiveWindow() const { return m_receiveWindow.get(); }
  // Tests: reachability checks started so far.
  int PingChecksStarted() const { return m_pingChecks; }
  // True once an offer has been handed to the download.
  bool Downloading() const { return m_downloading; }

 signals:
  void SigStop();
  void SigPingError();

 public slots:
  void OlmarShareStatusSlot(OlmarShare_Status status, QString reason);
  void TimeoutSlot(OlmarShare_Status status, QString reason);
  void ExitSlot();
  bool checkValidBeforeFlash();
  void onCheckValidBeforeFlashFinished();
  void startPing();

 private slots:
  void DisconnectedSlot();
  void MessageReceivedSlot(QString message);
  void ConnectedSlot();
  void StopWebSocketTime(QString message);
  void TimerSlot();

 private:
  // Sends by the send rule; the byte count of the last attempt (0: not sent).
  qint64 SendFrame(const QString& frame);
  // After the close delay: closes the socket with 1000, then runs next (on the GUI thread).
  void CloseThen(std::function<void()> next);
  void CloseSocket();
  // End of the session after the phone's own cancel or a lost link: the process when the offer
  // popup waits (or there is none), else the running download stops.
  void EndOrStop(const char* why);
  // Sleeps up to ms on the pool thread; false when the client is going away.
  bool PoolPause(int ms);
  enum class OfferRead { SyntaxError, Refused, Ok };
  OfferRead ReadOffer(const QString& json, TaskInfo& task, QString& refusedId);
  // An offer that is not received: one share-failed report for its own task id.
  void RefuseOffer(const QString& taskId, const char* reason);

  std::unique_ptr<ReceiveFileWindow> m_receiveWindow;
  OlmarShareParam m_param;
  QString m_address;
  QWebSocket m_webSocket;
  qint32 m_statusSeq = 2;
  QString m_taskId;
  bool m_connected = false;
  QTimer m_resendTimer;
  QString m_webSocketMsg;

  PairPrompt::SessionWaits m_waits;
  QTimer m_closeTimer;  // the single-shot close delay
  std::function<void()> m_afterClose;
  bool m_ending = false;
  int m_pingChecks = 0;
  std::list<std::unique_ptr<QFutureWatcher<bool>>> m_pingWatchers;
  std::atomic<bool> m_goingAway{false};
  // Set when an offer goes to the download; the process then ends with that download, and every
  // later offer is refused as busy. Reports go out under that offer's own task id.
  bool m_downloading = false;
  QString m_downloadTaskId;
};
