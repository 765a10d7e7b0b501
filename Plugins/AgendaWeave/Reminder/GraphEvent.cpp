/*
 * Turns the JSON text of a calendar event into alarms. GetRecentAlarm sends an event without a
 * recurrence straight to GetSingleInstance; for a series it looks up the account in the database,
 * decrypts its authorization, fetches the occurrences over HTTP and passes each to the same
 * GetSingleInstance. The JSON and date helpers throw on malformed input, and the two public
 * methods catch and log it, so one bad occurrence costs only its own alarm. The database is held
 * by reference and must outlive the object.
 */
#include "Plugins/AgendaWeave/Reminder/GraphEvent.h"

#include <json/json.h>

#include <ctime>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "Plugins/AgendaWeave/Common/CalendarCrypto.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Reminder/ReminderClock.h"
#include "base/CommonTool.h"
#include "base/Encoding/PercentEncode.h"
#include "base/ILibCurl.h"
#include "base/LogHeader.h"
#include "base/ModuleLoader.h"
#include "base/SqlText.h"

namespace Calendar {

namespace {

const char* const kValidMarker = "reminderMinutesBeforeStart";
const char* const kLogFolderBelowUserData = "/tessary/log/sync_service_log/";
const char* const kLogFileName = "SystemLog_Calendar.log";
const char* const kLogSuffix = "CALENDAR";
// GetSingleInstance reads only the dateTime of a start, not the time zone beside it, so the zone
// of fetched occurrences is settled by this request header.
const char* const kPrefer = "outlook.timezone=\"UTC\", outlook.body-content-type=text";
constexpr long kHttpOk = 200;
constexpr int kWindowDays = 30;
constexpr int64_t kMicrosPerSecond = 1000000;
constexpr int64_t kPastLimitMicros = 2592000000000LL;  // 30 days

Json::Value Parse(const std::string& text) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value root;
  std::string errors;
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors))
    throw std::runtime_error("not JSON: " + errors);
  // The later isMember calls need an object; an array or a bare number at the root is refused
  // here.
  if (!root.isObject()) throw std::runtime_error("root is not an object");
  return root;
}

// The const operator[] of jsoncpp gives a null value for a missing key, so the explicit test is
// what tells missing from null. The returned reference points into object and is valid only while
// that lives.
const Json::Value& RequiredMember(const Json::Value& object, const char* name) {
  if (!object.isObject() || !object.isMember(name)) throw std::runtime_error(std::string("missing member ") + name);
  return object[name];
}

bool BoolOf(const Json::Value& object, const char* name) {
  const Json::Value& value = RequiredMember(object, name);
  if (!value.isBool()) throw std::runtime_error(std::string(name) + " is not a boolean");
  return value.asBool();
}

std::string TextOf(const Json::Value& object, const char* name) {
  const Json::Value& value = RequiredMember(object, name);
  if (!value.isString()) throw std::runtime_error(std::string(name) + " is not a text");
  return value.asString();
}

int64_t IntOf(const Json::Value& object, const char* name) {
  const Json::Value& value = RequiredMember(object, name);
  // isIntegral also accepts a real number with a whole value, so 15.0 is read as 15.
  if (!value.isIntegral()) throw std::runtime_error(std::string(name) + " is not an integer");
  return value.asInt64();
}

// A member sent as null counts as absent: "recurrence": null marks a single event.
bool PresentAndNotNull(const Json::Value& object, const char* name) {
  return object.isMember(name) && !object[name].isNull();
}

int Digits(const std::string& text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) throw std::runtime_error("date-time too short: " + text);
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') throw std::runtime_error("date-time malformed: " + text);
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Seconds of a date and time of day counted in the plain frame from 1970-01-01T00:00:00.
int64_t PlainSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  // timegm applies no time zone, and it carries fields beyond their range into the next unit,
  // which LocalMidnightText relies on.
  return static_cast<int64_t>(::timegm(&fields));
}

// "YYYY-MM-DDTHH:MM:SS" with an optional fraction, in microseconds of the plain frame.
int64_t ParseDateTime(const std::string& text) {
  // The length test guards the indexing after it; 19 is the length up to the seconds.
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':')
    throw std::runtime_error("date-time malformed: " + text);
  const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
  const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2), second = Digits(text, 17, 2);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
    throw std::runtime_error("date-time out of range: " + text);
  int64_t micros = 0;
  if (text.size() > 19) {
    // Length 20 would be a point without digits. A trailing "Z" or an offset is refused too.
    if (text[19] != '.' || text.size() == 20) throw std::runtime_error("date-time malformed: " + text);
    // The first fraction digit is worth 100000 microseconds, each next one a tenth of that.
    // ".1234567" gives 123456: at the seventh digit scale is 0, so it adds nothing but must still
    // be a digit.
    int64_t scale = 100000;
    for (std::size_t i = 20; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') throw std::runtime_error("date-time malformed: " + text);
      if (scale > 0) micros += (text[i] - '0') * scale;
      scale /= 10;
    }
  }
  return PlainSeconds(year, month, day, hour, minute, second) * kMicrosPerSecond + micros;
}

// The computer's local wall-clock time now, as microseconds of the plain frame.
int64_t LocalWallMicros() {
  const int64_t nowMs = ReminderClock::NowMs();
  const std::time_t seconds = static_cast<std::time_t>(nowMs / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // The local fields are counted as if they were UTC, so the result differs from the epoch time by
  // the zone's offset: at UTC+2, 10:00 UTC is counted as 12:00. The last term puts back the
  // milliseconds that the division to seconds dropped.
  return PlainSeconds(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) *
             kMicrosPerSecond +
         (nowMs % 1000) * 1000;
}

// Today's local date at 00:00:00 plus days, as "YYYY-MM-DDT00:00:00".
std::string LocalMidnightText(int days) {
  const std::time_t seconds = static_cast<std::time_t>(ReminderClock::NowMs() / 1000);
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // The day may run past the month's end: 20 January plus 30 is day 50, which timegm turns into 19
  // February. Adding days to the calendar field, not seconds to the clock, keeps the result at
  // midnight across a daylight saving change.
  const std::time_t plain = static_cast<std::time_t>(PlainSeconds(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday + days, 0, 0, 0));
  std::tm fields{};
  ::gmtime_r(&plain, &fields);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
  return text;
}

}  // namespace

const char* const GraphEvent::kModuleFileName = "libWireFetch.dylib";

GraphEvent::GraphEvent(const std::string& text) : GraphEvent(text, CalendarDb::GetInstance()) {}

GraphEvent::GraphEvent(const std::string& text, CalendarDb& db) : m_db(db) {
  // A substring test, not a parse: the text may still prove malformed later. Without the marker
  // eventText stays empty, so GetRecentAlarm logs an error and returns false.
  if (text.find(kValidMarker) == std::string::npos) return;
  valid = true;
  eventText = text;
}

bool GraphEvent::GetRecentAlarm(std::vector<VAlarm>& alarms) {
  try {
    const Json::Value root = Parse(eventText);
    if (!PresentAndNotNull(root, "recurrence")) {
      active = BoolOf(root, "isReminderOn");
      // A reminder that is switched off is a success without alarms, not a failure.
      if (!active) return true;
      GetSingleInstance(eventText, alarms);
      return true;
    }
    return GetSeriesAlarms(TextOf(root, "id"), alarms);
  } catch (const std::exception& error) {
    OLOG_ERROR("[%1%]", error.what());
  }
  return false;
}

bool GraphEvent::GetSeriesAlarms(const std::string& seriesId, std::vector<VAlarm>& alarms) {
  SystemTool::ModuleLoader<ILibCurl> loader(OLMAR_EXCUTABLE_PATH + kModuleFileName);
  ILibCurl* curl = loader.m_module;
  if (!curl) {
    OLOG_ERROR("Failed to load libcurl plugin:[%1%]", loader.m_errorText);
    return false;
  }
  curl->SetLogInfo(SystemTool::CommonTool::GetUserDataDir() + kLogFolderBelowUserData, kLogFileName, kLogSuffix, false);
  const std::string windowStart = LocalMidnightText(0);
  const std::string windowEnd = LocalMidnightText(kWindowDays);

  std::vector<std::vector<std::string>> rows;
  // The lookup runs from the event to its calendar and on to the account. The code below relies on
  // the column order: authorization first, then syncURL.
  m_db.SearchRecord(
      "SELECT authorization, syncURL FROM caldavAccount WHERE _id = (SELECT account_id FROM caldavCalendar WHERE "
      "accountURL = (SELECT accountURL FROM caldavEvent WHERE eventURL = " +
          SystemTool::SqlText::Literal(seriesId) + "));",
      rows);
  if (rows.empty() || rows[0].size() < 2) {
    OLOG_ERROR("account not found!");
    return false;
  }
  std::string authorization;
  CalendarCrypto::GetInstance().GcmDecrypt(rows[0][0], authorization, "");
  // An empty output is the only sign of a failed decryption looked at here.
  if (authorization.empty()) {
    OLOG_ERROR("Authorization decrypt error");
    return false;
  }
  std::map<std::string, std::string> headers{{"Authorization", authorization}, {"Prefer", kPrefer}};
  curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, &headers);
  // The id is remote text: one path segment, whatever it holds.
  const std::string url = rows[0][1] + "/me/events/" + SystemTool::Encoding::PercentEncode(seriesId) +
                          "/instances?startDateTime=" + windowStart + "&endDateTime=" + windowEnd + "&$top=500";
  std::string response;
  curl->Get(url, response, "", nullptr);
  const long status = curl->GetResponseCode();
  if (status != kHttpOk) {
    OLOG_ERROR("[%1%][%2%]", url, status);
    return false;
  }
  const Json::Value reply = Parse(response);
  const Json::Value& value = RequiredMember(reply, "value");
  // Thrown errors leave this method and are caught in GetRecentAlarm, which then returns false.
  if (!value.isArray()) throw std::runtime_error("value is not an array");
  // Set once the reply has the right shape, so a series counts as active even when no occurrence
  // yields an alarm.
  active = true;
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  for (const Json::Value& occurrence : value) GetSingleInstance(Json::writeString(writer, occurrence), alarms);
  return true;
}

void GraphEvent::GetSingleInstance(const std::string& text, std::vector<VAlarm>& alarms) {
  try {
    const Json::Value root = Parse(text);
    if (!BoolOf(root, "isReminderOn")) return;
    const int64_t start = ParseDateTime(TextOf(RequiredMember(root, "start"), "dateTime"));
    // An event that started more than 30 days ago gives no alarm.
    if (start < LocalWallMicros() - kPastLimitMicros) return;
    const int64_t minutes = IntOf(root, "reminderMinutesBeforeStart");
    const std::string id = TextOf(root, "id");
    const std::string description = TextOf(RequiredMember(root, "body"), "content");
    const bool allDay = BoolOf(root, "isAllDay");
    const std::string subject = TextOf(root, "subject");
    const int64_t lead = minutes * 60 * kMicrosPerSecond;
    // With 15 minutes the lead is 900000000 microseconds and the offset -900 seconds; a start at
    // second 36000 gives an alarm at 35100. The alarm is appended only after every required member
    // has been read, so an event that fails on one leaves the list as it was.
    alarms.emplace_back(subject, description, allDay ? 1 : 0, start / kMicrosPerSecond, static_cast<int>(-minutes * 60),
                        (start - lead) / kMicrosPerSecond);
    // Only an occurrence that names its series master gets its own id as subId.
    if (PresentAndNotNull(root, "seriesMasterId")) alarms.back().subId = id;
  } catch (const std::exception& error) {
    OLOG_ERROR("[%1%]", error.what());
  }
}

}  // namespace Calendar
