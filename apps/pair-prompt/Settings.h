#pragma once
#include <QString>

namespace PairPrompt {

// Machine-wide settings of the program, section "SOFTWARE\Tessary\PairPrompt".
constexpr const char* kSettingsSection = "SOFTWARE\\Tessary\\PairPrompt";
constexpr int kDefaultLinkHostPort = 9197;
constexpr const char* kDefaultPopNoticePath = "/Applications/tessary.app/Contents/MacOS/PopNotice";
constexpr const char* kDefaultAppId = "local.olmar.PairPrompt";

// The connection service's port ("LinkHostPort"); the default when unset or not a port.
int LinkHostPort();
// "http://127.0.0.1:<port>/": where every event post goes.
QString LinkHostUrl();
// The notification program ("PopNoticePath").
QString PopNoticePath();
// The application id handed to the notification program ("AppID"); kDefaultAppId when unset.
QString AppId();
// Milliseconds without any byte after which a download fails ("DownloadStallMs"); 30000 when
// unset or not a positive number.
int DownloadStallMs();

}  // namespace PairPrompt
