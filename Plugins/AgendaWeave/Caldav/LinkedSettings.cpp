/*
 * Holds the provider addresses and client registrations as registry keys with built-in fallbacks,
 * which Read looks up at the time of use, keeping no copy of its own.
 */
#include "Plugins/AgendaWeave/Caldav/LinkedSettings.h"

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"
#include "base/CommonTool.h"

namespace Caldav {
namespace LinkedSettings {

const LinkedSetting kGoogleCalendarApi{"GoogleCalendarApi", "https://www.googleapis.com"};
const LinkedSetting kGoogleTokenService{"GoogleTokenService", "https://oauth2.googleapis.com"};
const LinkedSetting kGoogleClientId{"GoogleClientId",
                                    "4410987263351-q7kd2vbn0xw3mfe9tpa5ry8hcz6ls1gu.apps.googleusercontent.com"};
const LinkedSetting kGoogleClientSecret{"GoogleClientSecret", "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"};
const LinkedSetting kIdentityPlatform{"IdentityPlatform", "https://login.microsoftonline.com"};
const LinkedSetting kMicrosoftAppId{"MicrosoftAppId", "6b0f3d2e-81c4-4a7e-9d35-f2a17c6e40b9"};

std::string Read(const LinkedSetting& setting) {
  std::string value;
  // An empty value counts as absent, so a setting cannot be blanked through the registry.
  if (SystemTool::CommonTool::ReadLocalMachineReg(CaldavClient::kPresetSection, setting.key, value) && !value.empty())
    return value;
  return setting.fallback;
}

}  // namespace LinkedSettings
}  // namespace Caldav
