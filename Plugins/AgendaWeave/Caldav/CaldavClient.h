#pragma once
// The client of one generic CalDAV account: discovery of the calendar home (CaldavDiscovery.cpp),
// the calendar listing, event query and multiget mirrored into the caldav tables
// (CaldavCalendars.cpp), on the shared client frame.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Plugins/AgendaWeave/Caldav/ClientFrame.h"
#include "Plugins/AgendaWeave/Caldav/ICaldavClient.h"
#include "base/ILibCurl.h"
#include "base/ModuleLoader.h"

namespace Caldav {

class CaldavClient : public ICalendarClient {
 public:
  static constexpr long kDefaultPeriodMs = 900000;
  static const char* const kTransferModuleFile;
  // Machine settings of the two preset services' base addresses (scheme and host).
  static const char* const kPresetSection;
  static const char* const kPresetDavKey;
  static const char* const kPresetCalendarKey;
  static const char* const kCalendarServerNs;
  static const char* const kAppleIcalNs;
  static const char* const kDefaultColor;
  static const char* const kHolidayWord;
  static const char* const kWindowedSource;
  static const char* const kGoogleSource;
  static const char* const kGoogleCalendarList;
  // Bounds of what a server may hand in: longer hrefs and names are refused one by one, a
  // calendar with more events is refused whole, and a multiget asks for so many at a time.
  static constexpr std::size_t kMaxHrefBytes = 2048;
  static constexpr std::size_t kMaxNameBytes = 1024;
  static constexpr std::size_t kMaxEvents = 100000;
  static constexpr std::size_t kMultigetBatch = 200;

  CaldavClient(const CaldavAccount& account, Calendar::CalendarDb& db);
  ~CaldavClient() override;

  bool Start() override;
  bool Stop() override;
  bool SetFrequency(int32_t seconds) override;
  bool Principal() override;
  bool GetCalendars() override;
  void UpdateAccount(const CaldavAccount& account) override;
  void SyncAccount() override;
  virtual bool ResponseCodeAnalyze(int64_t code);

  bool Init();
  bool GetDefaultPath();
  // The PROPFIND body that asks for the calendar home set.
  static std::string HomeSetBody();
  // Google accounts: access rights, visibility and change tags from the calendar list API.
  bool ApplyCalendarList(std::set<CaldavCalendar>& remote);
  bool GetEvents(const CaldavCalendar& calendar);
  bool GetEventsContent(const CaldavCalendar& calendar, const std::string& body);

  // Where discovery put the calendar home (for tests and logs).
  std::string Host() const { return host; }
  std::string Path() const { return path; }

 protected:
  // One request with the current headers, the credential only where CarriesCredential allows;
  // the status went through ResponseCodeAnalyze, a rejection and an answer past the module's
  // reply cap are logged. False when the module is missing.
  bool Send(const std::string& url, const std::string& method, const std::string& body, std::string& reply);
  void SetHeaders();
  // The account's own origin, and the calendar home's when discovery accepted one elsewhere.
  bool CarriesCredential(const std::string& url) const;
  // False (logged with the request and the account) when the reply may not be parsed.
  bool Acceptable(const std::string& url, const std::string& reply);
  // An href of a reply to requestUrl resolved to the address the credential may go to; empty
  // (logged) when it is too long, does not resolve, or lies elsewhere.
  std::string Address(const std::string& requestUrl, const std::string& href) const;
  // The hrefs of one calendar's events to fetch, asked for kMultigetBatch at a time.
  bool FetchEvents(const CaldavCalendar& calendar, const std::vector<std::string>& hrefs);

  std::unique_ptr<SystemTool::ModuleLoader<ILibCurl>> curlLoader;
  bool principalFound = false;
  int32_t updateCount = 0;
  int32_t deleteCount = 0;
  std::vector<std::string> sqlBatch;
  std::string host;
  std::string path;
  // The calendar home's origin when it is not the account's (discovery let the credential go there).
  std::string homeOrigin;
  std::map<std::string, std::string> headers;
  // The server's href of each absolute event address of the current calendar, for the multiget.
  std::map<std::string, std::string> hrefOf;
  ClientFrame frame;
};

// Splits a home set given as a full URL into its origin and its path as written; false (and
// nothing set) when it is no http(s) URL or would move an https account to http.
bool SplitHomeUrl(const std::string& syncURL, const std::string& homeSet, std::string& origin, std::string& homePath);

}  // namespace Caldav
