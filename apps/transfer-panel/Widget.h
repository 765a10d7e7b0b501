#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "apps/transfer-panel/TrackRecords.h"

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

 signals:
  void sigSendIpcMsg(QString msg, QByteArray data);
  void signalSendForward(QByteArray source, QList<QByteArray> dst, int length, QByteArray data);
  void sigSendIpcClose();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private slots:
  void on_cancelButton_clicked();
  void on_soc_Connected();
  void on_soc_Disconnected();
  void on_recv_Msg(QString msg);
  void on_cancelButton_2_clicked();
  void slotRecCmdFromFrame(QString cmd, QString data);
  void slotRecCmdFromFrameForward(QString cmd, QString data);
  void systimer();
  void mClose();
  void slotClosedProgress();

 private:
  void initExp(int argc, char** argv);
  void initInterface(int argc, char** argv);
  void makeWorker();
  void openWebSocket();
  void closeWebSocket();
  void placeLabels();
  void makeTitleButtons();

  std::unique_ptr<Ui::Widget> ui;
  QWebSocket* webSocket = nullptr;
  QString webSocketUrl;
  bool socketConnected = false;
  QString wsHost;
  QString wsPort;
  float scaleFactor = 1.0f;
  float textZoom = 1.0f;
  QPushButton* minButton = nullptr;
  QPushButton* closeButton = nullptr;
  std::unique_ptr<QTimer> idleTimer;
  QString mode;
  QString peerName;
  QString sendDirect;
  bool transmissionEnded = false;
  QString clientApp;
  QString scene;
  std::unique_ptr<IpcWorker> worker;
  QString hashId;
  bool notEnoughSpace = false;
};
