#pragma once
// The providers' addresses and the suite's client registrations, read from the machine-wide
// section of the linked calendars; each defaults to the value the provider publishes, so tests
// (and a changed registration) point them elsewhere without a rebuild.
#include <string>

namespace Caldav {

struct LinkedSetting {
  const char* key;
  const char* fallback;
};

namespace LinkedSettings {

extern const LinkedSetting kGoogleCalendarApi;  // scheme and host of the calendar list API
extern const LinkedSetting kGoogleTokenService; // scheme and host of the OAuth token service
extern const LinkedSetting kGoogleClientId;
extern const LinkedSetting kGoogleClientSecret;
extern const LinkedSetting kIdentityPlatform;   // scheme and host of the Microsoft sign-in
extern const LinkedSetting kMicrosoftAppId;

// The setting's value, or its default when the key is absent or empty.
std::string Read(const LinkedSetting& setting);

}  // namespace LinkedSettings

}  // namespace Caldav
