#pragma once
// The client of a Google account: a CalDAV client that finds its calendar home at the account's
// CalDAV user address and, when a request meets 401, obtains a new access token with the stored
// refresh token.
#include <cstdint>

#include "Plugins/AgendaWeave/Caldav/CaldavClient.h"

namespace Caldav {

class GoogleClient : public CaldavClient {
 public:
  static const char* const kTokenPath;

  GoogleClient(const CaldavAccount& account, Calendar::CalendarDb& db);
  ~GoogleClient() override;

  bool Principal() override;
  void UpdateAccount(const CaldavAccount& account) override;
  bool ResponseCodeAnalyze(int64_t code) override;

  bool UpdateAccessToken();
};

}  // namespace Caldav
