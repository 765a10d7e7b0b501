/*
 * Opens one file through a detached xdg-open, or asks the file manager over the session bus to
 * select several. Reveal counts just a reply message as success; without a bus, or on an error or
 * time-out, it opens the folder through StartOpener and returns that result.
 */
#include "apps/pair-prompt/DesktopFileReveal.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDebug>
#include <QFile>
#include <QUrl>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"

namespace PairPrompt {

std::shared_ptr<FileReveal> MakeDesktopFileReveal() { return std::make_shared<DesktopFileReveal>(); }

QStringList DesktopFileReveal::FileUris(const QStringList& files) {
  QStringList uris;
  for (const QString& file : files) uris << QString::fromLatin1(QUrl::fromLocalFile(file).toEncoded());
  return uris;
}

bool DesktopFileReveal::StartOpener(const QString& target) {
  const QByteArray path = QFile::encodeName(target);
  const int rc = platform::StartDetached(kOpener, {std::string(path.constData(), static_cast<std::size_t>(path.size()))},
                                         true, false);
  if (rc != 0) qDebug() << "xdg-open failed:" << target << std::strerror(rc);
  // True means that xdg-open was started, not that it managed to open the target.
  return rc == 0;
}

bool DesktopFileReveal::Open(const QString& file) { return StartOpener(file); }

bool DesktopFileReveal::Reveal(const QStringList& files, const QString& folder) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (bus.isConnected()) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, kMethod);
    // The paths travel as arguments of the call, never inside a text that is interpreted.
    const QStringList uris = FileUris(files);
    // ShowItems takes the URI list and a startup id, which is left empty.
    call << uris << QString();
    qDebug() << QString("%1.%2").arg(kService, kMethod) << uris;
    // Blocks the calling thread without running its event loop.
    const QDBusMessage answer = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (answer.type() == QDBusMessage::ReplyMessage) return true;
    qDebug() << "ShowItems failed:" << answer.errorName() << answer.errorMessage();
  } else {
    qDebug() << "no session bus:" << bus.lastError().message();
  }
  return StartOpener(folder);
}

}  // namespace PairPrompt
