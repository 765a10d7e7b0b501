#pragma once
#include <QString>

namespace PairPrompt {

// "<home>/Library/Application Support/tessary/historyPhone.json", written by the connection service.
QString AutoAcceptFile();

}  // namespace PairPrompt

// 1 when the remembered phone of the auto-accept file is the device `id`, else 0.
int ReadSetting(const QString& id);
