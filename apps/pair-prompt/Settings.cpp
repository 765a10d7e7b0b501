/*
 * Reads the program's settings from the machine-wide store at each call and replaces missing or
 * unusable values with defaults. The number getters pass an empty fallback to ReadText, so an
 * unset value fails toInt and takes the same path as a malformed one.
 */
#include "apps/pair-prompt/Settings.h"

#include <string>

#include "apps/pair-prompt/Globals.h"
#include "base/CommonTool.h"

namespace PairPrompt {

namespace {

QString ReadText(const char* key, const QString& fallback) {
  std::string text;
  if (!SystemTool::CommonTool::ReadLocalMachineReg(kSettingsSection, key, text) || text.empty()) return fallback;
  return QString::fromStdString(text);
}

}  // namespace

int LinkHostPort() {
  bool ok = false;
  const int port = ReadText("LinkHostPort", QString()).toInt(&ok);
  // "70000", "0" and "abc" all give the default port.
  return ok && port > 0 && port <= 65535 ? port : kDefaultLinkHostPort;
}

QString LinkHostUrl() { return QString("http://127.0.0.1:%1/").arg(LinkHostPort()); }

QString PopNoticePath() { return ReadText("PopNoticePath", kDefaultPopNoticePath); }

QString AppId() { return ReadText("AppID", kDefaultAppId); }

int DownloadStallMs() {
  bool ok = false;
  const int ms = ReadText("DownloadStallMs", QString()).toInt(&ok);
  return ok && ms > 0 ? ms : Waits().stallMs;
}

}  // namespace PairPrompt
