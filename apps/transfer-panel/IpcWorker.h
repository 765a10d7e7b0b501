#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

#include "apps/transfer-panel/ScreenMessageHandler.h"

// Owns the connector to the local message service, linked under the transfer's hash id. The
// library's notifications become signals (emitted on the library's thread, received through
// queued connections); the window's requests become connector calls on the GUI thread. Texts
// cross threads as byte arrays by value, so nothing points into a sender's memory.
class IpcWorker : public QObject {
  Q_OBJECT

 public:
  // The longest hash id the connection path takes.
  static constexpr int kMaxHashIdLength = 78;
  static constexpr int kServicePort = 9199;
  static constexpr int kCommandTimeoutMs = 1000;

  // hashId: bytes in the local 8-bit encoding. A hash id over kMaxHashIdLength is refused: no
  // connection is made (logged).
  explicit IpcWorker(const QByteArray& hashId, QObject* parent = nullptr);
  ~IpcWorker() override;

  // "/progressBar3?hashId=" + hashId.
  static QByteArray ConnectionPath(const QByteArray& hashId);
  bool Linked() const { return connector != nullptr; }

  // Past the window's end, messages are counted on the library's thread instead of being posted:
  // a burst then no longer fills the GUI thread's queue ahead of the end's timer.
  void StopDelivering() { delivering = false; }
  long long DroppedAtSource() const { return droppedAtSource; }

  // Library callbacks, on the library's thread.
  void onMessage(const char* name, const char* data);
  void onCommand(const char* name, const char* data, char** response);
  void onForward(const char* source, const char* data);

 signals:
  void signalRecCmdFromFrame(QString name, QString data);
  void signalRecCmdFromFrameForward(QString source, QString data);
  void signalClosedProgress();

 public slots:
  void transferSendMsg(QString name, QByteArray msg);
  void transferSendCommand(QByteArray name, QByteArray data, QByteArray response);
  void transferSendForward(QByteArray source, QList<QByteArray> dst, int length, QByteArray data);
  // From the library's thread this only posts itself to the GUI thread, where the connector is
  // closed and freed: never inside the notification, never beside a request.
  void onClose();
  void onCloseWin();

 private:
  void releaseConnector();

  std::atomic<bool> delivering{true};
  std::atomic<long long> droppedAtSource{0};
  std::unique_ptr<ITessaryConnector> connector;
  // Kept for the worker's whole life; the destructor frees the connector before it.
  std::unique_ptr<ScreenMessageHandler> handler;
};
