/*
 * Looks up a device id in the user's JSON settings and returns 1 when it matches the stored phone,
 * otherwise 0, as for a missing, unreadable or malformed file. The file is read again on each
 * call, so edits count at the next one.
 */
#include "apps/pair-prompt/AutoAccept.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include "apps/common/AppFolders.h"

namespace PairPrompt {

QString AutoAcceptFile() { return OlmarApps::ApplicationSupportDir() + "/tessary/historyPhone.json"; }

}  // namespace PairPrompt

int ReadSetting(const QString& id) {
  QFile file(PairPrompt::AutoAcceptFile());
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = file.readAll();
  QJsonParseError error{};
  // The toolkit's parser bounds nesting itself: a deeply nested file is a parse error here.
  const QJsonDocument document = QJsonDocument::fromJson(text, &error);
  if (error.error != QJsonParseError::NoError) {
    qDebug() << "historyPhone.json is not JSON:" << error.errorString();
    return 0;
  }
  // A top level that is not an object, such as an array, becomes an empty object and ends in 0
  // below.
  const QJsonObject top = document.object();
  if (!top.contains("auto_connect_phone")) return 0;
  const QJsonObject phone = top.value("auto_connect_phone").toObject();
  if (!phone.contains("autoConnect")) return 0;
  // A true "passive" decides alone: "ble" and "wlan" are then not consulted.
  if (phone.value("passive").toBool(false)) return phone.value("passiveId").toString() == id ? 1 : 0;
  // A mismatch here is not final, as the "wlan" id may still match.
  if (phone.contains("ble") && phone.value("ble").toObject().value("id").toString() == id) return 1;
  if (!phone.contains("wlan")) return 0;
  return phone.value("wlan").toObject().value("deviceId").toString() == id ? 1 : 0;
}
