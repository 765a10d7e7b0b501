/*
 * Links the window to the local message service through one connector. The constructor binds the
 * callbacks and then connects; notifications arrive on the library's thread and leave as signals,
 * while the transferSend slots pass requests the other way and do nothing once the connector is
 * gone. onClose, onCloseWin and the destructor meet in releaseConnector, which frees the connector
 * once.
 */
#include "apps/transfer-panel/IpcWorker.h"

#include <QDebug>
#include <QMetaObject>
#include <QThread>

#include <vector>

namespace {
const char* const kPathStart = "/progressBar3?hashId=";
const char* const kServiceHost = "127.0.0.1";
}  // namespace

IpcWorker::IpcWorker(const QByteArray& hashId, QObject* parent)
    : QObject(parent),
      connector(TessaryConnectorClassFactory::createTessaryConnector()),
      handler(std::make_unique<ScreenMessageHandler>()) {
  if (!connector) return;
  connector->setMessageHandler(handler.get());
  handler->messageCallback = [this](const char* name, const char* data) { onMessage(name, data); };
  handler->commandCallback = [this](const char* name, const char* data, char** reply) { onCommand(name, data, reply); };
  handler->forwardCallback = [this](const char* source, const char* data) { onForward(source, data); };
  handler->closeCallback = [this] { onClose(); };
  // The prefix has 21 characters: 78 more make 99, which leaves one byte for the terminating zero.
  if (hashId.size() > kMaxHashIdLength) {
    // The path would not fit the service's 100-byte name buffer.
    qDebug() << "hashId too long:" << hashId.size() << "characters, no connection";
    return;
  }
  const QByteArray path = ConnectionPath(hashId);
  qDebug() << "hashId =" << path;
  const bool ret = connector->connect(path.constData(), kServiceHost, kServicePort);
  qDebug() << "ret = " << (ret ? "true" : "false");
}

IpcWorker::~IpcWorker() { releaseConnector(); }

QByteArray IpcWorker::ConnectionPath(const QByteArray& hashId) { return QByteArray(kPathStart) + hashId; }

void IpcWorker::onMessage(const char* name, const char* data) {
  if (!delivering) {
    ++droppedAtSource;
    return;
  }
  // The texts are copied into QStrings here, so the library's buffers need not outlive the
  // callback; a null pointer becomes an empty string.
  emit signalRecCmdFromFrame(name ? QString::fromUtf8(name) : QString(), data ? QString::fromUtf8(data) : QString());
}

void IpcWorker::onCommand(const char*, const char*, char**) {}

void IpcWorker::onForward(const char* source, const char* data) {
  if (!delivering) {
    ++droppedAtSource;
    return;
  }
  emit signalRecCmdFromFrameForward(source ? QString::fromLatin1(source) : QString(),
                                    data ? QString::fromLatin1(data) : QString());
}

void IpcWorker::transferSendMsg(QString name, QByteArray msg) {
  if (!connector) return;
  // The converted name is a temporary that lives until the call returns, so its pointer holds for
  // the call only.
  connector->send(name.toLocal8Bit().constData(), msg.constData());
}

void IpcWorker::transferSendCommand(QByteArray name, QByteArray data, QByteArray response) {
  if (!connector) return;
  // The reply stays in this local copy; nobody reads it.
  char* reply = response.data();
  connector->command(name.constData(), data.constData(), &reply, kCommandTimeoutMs);
}

void IpcWorker::transferSendForward(QByteArray source, QList<QByteArray> dst, int length, QByteArray data) {
  if (!connector) return;
  // Never more targets than the list holds, whatever the count says.
  const int count = std::max(0, std::min(length, static_cast<int>(dst.size())));
  // These point into the arrays of dst and hold until this method returns. A length of 5 with two
  // targets forwards two, and a negative length forwards none.
  std::vector<const char*> targets;
  for (int i = 0; i < count; ++i) targets.push_back(dst.at(i).constData());
  connector->forward(source.constData(), targets.data(), count, data.constData());
}

void IpcWorker::onClose() {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(this, &IpcWorker::onClose, Qt::QueuedConnection);
    return;
  }
  releaseConnector();
  qDebug() << "SDK onClose";
  emit signalClosedProgress();
}

void IpcWorker::onCloseWin() {
  qDebug() << "SDK onCloseWin";
  releaseConnector();
}

// The null test lets several endings call this in turn: the first closes and frees the connector,
// the rest return.
void IpcWorker::releaseConnector() {
  if (!connector) return;
  connector->close();
  connector.reset();
}
