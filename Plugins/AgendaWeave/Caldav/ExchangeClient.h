#pragma once
// The client of a Microsoft account: sign-in and token refresh against the identity platform
// (ExchangeClient.cpp), the calendars and events of Microsoft Graph mirrored into the caldav
// tables (ExchangeGraph.cpp), on the shared client frame.
#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Caldav/ClientFrame.h"
#include "Plugins/AgendaWeave/Caldav/ICaldavClient.h"
#include "Plugins/AgendaWeave/Caldav/TransferModule.h"

namespace Caldav {

class ExchangeClient : public ICalendarClient {
 public:
  static const char* const kOpenIdPath;
  static const char* const kScope;
  static const char* const kPrefer;
  // Bound of one calendar's event pages; a listing that goes on longer is taken as looping.
  static constexpr int kMaxEventPages = 2000;

  ExchangeClient(const CaldavAccount& account, Calendar::CalendarDb& db);
  ~ExchangeClient() override;

  bool Start() override;
  bool Stop() override;
  bool SetFrequency(int32_t seconds) override;
  bool Principal() override;
  bool GetCalendars() override;
  void UpdateAccount(const CaldavAccount& account) override;
  void SyncAccount() override;

  bool Init();
  bool ResponseCodeAnalyze(int64_t code);
  bool UpdateAccessToken();
  bool GetEvents(const CaldavCalendar& calendar);
  bool GetEventPage(const CaldavCalendar& calendar, std::set<CaldavEvent>& events);

  std::string TokenEndpoint() const { return tokenEndpoint; }

 private:
  // One GET with the current headers, its status handled; the status.
  int64_t GraphGet(const std::string& url, const std::string& loggedUrl, std::string& reply);

  ClientFrame frame;
  TransferLoader curlLoader;
  std::string tokenEndpoint;
  std::map<std::string, std::string> headers;
  std::vector<std::string> sqlBatch;
  int32_t updateCount = 0;
  int32_t deleteCount = 0;
};

}  // namespace Caldav
