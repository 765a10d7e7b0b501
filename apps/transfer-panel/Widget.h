#pragma once
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "apps/transfer-panel/TrackRecords.h"

class ImageAnimation;
class IpcWorker;
class QPushButton;
class QWebSocket;

namespace Ui {
class Widget;
}

// The program's one window: the transfer's progress, fed by the local message service (through
// the connector worker), by a WebSocket named on the command line, or by both.
class Widget : public QWidget {
  Q_OBJECT

 public:
  // Reads the run mode and the channels' arguments, opens the channels, and shows the start texts
  // or the not-enough-storage state when the arguments describe a transfer.
  Widget(int argc, char** argv, QWidget* parent = nullptr);
  ~Widget() override;

  void notEnoughStorageSpace();
  void TrackEvent(unsigned long kind, PopupsExposure& record);
  void TrackEvent(unsigned long kind, PopupsClick& record);
  void TrackEvent(unsigned long kind, TransmissionPopup& record);
  // Every message text of either channel.
  void ReceiveDataProcessing(QString msg);
  // Closes the channels as the run mode requires, then the window.
  void mCloseWin();
  // Waits ms milliseconds with the event loop running. Messages that arrive meanwhile are held
  // and handled after the wait, so the handler never runs inside it.
  void mSleep(int ms);

  void progressCompleted();
  void startLoadingAnimation();
  void stopLoadingAnimation();
  void superDownwardProgression(QMap<QString, QVariant> data);
  void dragDownwardProgression(QMap<QString, QVariant> data, QString msg);
  void noticePopupBox(QMap<QString, QVariant> data, QString msg);
  void retryPopupBox(QMap<QString, QVariant> data, QString msg);
  void getMouseMoveableRange(bool);

  // The period after which a window that never saw progress closes itself; tests shorten it.
  static constexpr int kIdlePeriodMs = 30000;
  static void SetIdlePeriodForTests(int ms);
  // The waits of the displays and the replies.
  static constexpr int kReplyWaitMs = 100;
  static constexpr int kEndWaitMs = 400;
  // The longest single turn of the event loop inside mSleep.
  static constexpr int kSleepSliceMs = 100;
  // Messages held during one mSleep; further ones are dropped (and counted in the log).
  static constexpr int kMaxHeldMessages = 1000;

  bool wasShown = false;

  // What the construction made of the arguments (read by tests and by main).
  const QString& Mode() const { return mode; }
  const QString& WebSocketUrl() const { return webSocketUrl; }
  const QString& PeerName() const { return peerName; }
  const QString& HashId() const { return hashId; }
  const QString& Scene() const { return scene; }
  const QString& ClientApp() const { return clientApp; }
  bool HasWorker() const { return worker != nullptr; }
  IpcWorker* Worker() const { return worker.get(); }
  bool NotEnoughSpace() const { return notEnoughSpace; }
  const QString& TransferKind() const { return transferKind; }
  qint32 LastFileNumber() const { return lastFileNumber; }
  qint32 LastSuccessFile() const { return lastSuccessFile; }
  qint64 LastFileProportion() const { return lastFileProportion; }
  qint64 LastFileSize() const { return lastFileSize; }
  const QString& LastProgress() const { return lastProgress; }
  qint32 DownloadSuccessCount() const { return downloadSuccessCount; }
  bool AnimationStarted() const { return animationStarted; }
  bool FirstMessageSeen() const { return firstMessageSeen; }
  bool ProgressSeen() const { return progressSeen; }
  const QString& PopupKind() const { return popupKind; }
  ImageAnimation* LoadingAnimation() const { return loadingAnimation; }
  bool Dragging() const { return dragging; }
  // The end is set: the window closes after its wait and takes no further message.
  bool Ending() const { return ending; }
  bool Closed() const { return closed; }

 signals:
  void sigSendIpcMsg(QString msg, QByteArray data);
  void signalSendForward(QByteArray source, QList<QByteArray> dst, int length, QByteArray data);
  void sigSendIpcClose();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private slots:
  void on_cancelButton_clicked();
  void on_cancelButton_2_clicked();
  void slotRecCmdFromFrame(QString cmd, QString data);
  void slotRecCmdFromFrameForward(QString cmd, QString data);
  void systimer();
  void mClose();
  void slotClosedProgress();

 private:
  // The WebSocket's handlers, connected by hand: as slots the form's automatic connection would
  // look for children named "soc" and "recv" and warn.
  void on_soc_Connected();
  void on_soc_Disconnected();
  void on_recv_Msg(const QString& msg);

  void initExp(int argc, char** argv);
  void initInterface(int argc, char** argv);
  void makeWorker();
  void openWebSocket();
  void closeWebSocket();
  void placeLabels();
  void makeTitleButtons();
  bool connectorMode() const;
  bool bothMode() const;
  void bringUp();
  // Sends a reply to the peer over the message service; directForward calls the worker itself.
  void sendReply(const QByteArray& reply, bool directForward);
  void cancelAnswer();
  void showSizeProgress(qint64 proportion, qint64 total, bool setMaximum);
  void reportResult(const QMap<QString, QVariant>& data);
  void showPopup(const QMap<QString, QVariant>& data, bool retry);
  // Ends the channels this mode opened: the connector's, the WebSocket, or both.
  void closeChannels();
  // The end state's single acknowledge button in place of the progress.
  void showKnowButton();
  // Sets the end: from now on messages are dropped, and after ms the finish runs once on a
  // single-shot timer (the window's close by default). A second end while one is set is ignored.
  void endAfter(int ms, std::function<void()> finish = {});
  // The loading animation's layout, once the finished texts have been shown.
  void showLoadingAnimation();
  // Handles the messages held during a wait, in their order.
  void replayHeldMessages();

  std::unique_ptr<Ui::Widget> ui;
  QWebSocket* webSocket = nullptr;
  QString webSocketUrl;
  bool socketConnected = false;
  QString wsHost;
  QString wsPort;
  float scaleFactor = 1.0f;
  float textZoom = 1.0f;
  bool dragging = false;
  bool progressSeen = false;
  QPoint pressPos;
  QPushButton* minButton = nullptr;
  QPushButton* closeButton = nullptr;
  std::unique_ptr<QTimer> idleTimer;
  QString mode;
  QString peerName;
  QString sendDirect;
  bool transmissionEnded = false;
  QString transferKind;
  QString clientApp;
  qint32 lastFileNumber = 0;
  qint32 lastSuccessFile = 0;
  QString scene;
  qint64 lastFileProportion = 0;
  qint64 lastFileSize = 0;
  qint32 downloadSuccessCount = 0;
  std::unique_ptr<IpcWorker> worker;
  QString hashId;
  ImageAnimation* loadingAnimation = nullptr;  // a child of the window
  bool animationStarted = false;
  bool notEnoughSpace = false;
  QString popupKind = "knew";
  bool dragStarted = false;
  bool firstMessageSeen = false;
  QString lastProgress;
  // Once per run: the window is the program's only one.
  bool resultReported = false;
  bool animationMade = false;
  // It never changes, so it is loaded once.
  QPixmap background;
  // Set by the first close; the program ends with it.
  bool closed = false;
  bool ending = false;
  // Messages that came after the end; logged once, when the window goes.
  qint64 droppedAfterEnd = 0;
  int waitDepth = 0;
  bool replayPending = false;
  QStringList heldMessages;
  qint64 droppedInWait = 0;
  static int s_idlePeriodMs;
};
