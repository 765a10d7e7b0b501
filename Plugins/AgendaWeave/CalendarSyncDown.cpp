/*
 * Fetches the two inputs of a download pass: the local bookkeeping rows and the cloud's changes
 * since the stored version. StartPass clears the error state and settles the user, the version is
 * then looked up for that user, and PullMapping asks the cloud what is newer. Replies go through
 * ParseHttpRespond and end in AddCloudItem, which builds one list of records keyed by guid.
 * PullData later sends the wanted ids and lets its replies refresh those same records. The pass
 * shares cloudMaxVersion, newCloudMaxVersion, resultCode and the guid index, so it is meant for
 * one pass at a time.
 */
#include "Plugins/AgendaWeave/CalendarSyncDown.h"

#include <json/json.h>

#include <atomic>

#include "Plugins/AgendaWeave/CalendarReplyScan.h"
#include "Plugins/AgendaWeave/Common/CalendarController.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Common/CalendarHttp.h"
#include "Plugins/AgendaWeave/Module/CalendarTool.h"
#include "base/IO/Ini.h"
#include "base/IO/JsonDocument.h"
#include "base/IO/JsonWrite.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

using Calendar::CalendarTableProxy;
using SystemTool::IO::JsonDocument;

namespace {

const char* const kSettingsSection = "Calendar";
const char* const kMaxCountKey = "max_count";
const char* const kListNames[] = {"addList", "updateList", "deleteList"};
// UNION folds identical rows into one, so the result can hold fewer than two rows; GetLocalMapping
// checks for exactly two before it logs them.
const char* const kCountQuery =
    "SELECT COUNT(Sync._id), dataClass FROM Sync JOIN Events ON dataClass = 20 AND CAST(tableId as int) = "
    "Events._id\nUNION\nSELECT COUNT(Sync._id), dataClass FROM Sync JOIN Calendar ON dataClass = 10 AND "
    "CAST(tableId as int) = Calendar._id";
// The rows reach CalendarTableProxy::Load as bare strings that only their position tells apart, so
// a change of the column order here must be matched there.
const char* const kLocalQuery =
    "select _id, guid, cloudVersion, lastUpdate, status, localId, localVersion, contentHash, dataClass, "
    "localStatus, moduleData, tableId, legacy from Sync";

}  // namespace

const char* const SyncDown::kConfigFile = "config.ini";

SyncDown::SyncDown() : SyncDown(Calendar::CalendarDb::GetInstance(), CalendarHttp::GetInstance()) {}

SyncDown::SyncDown(Calendar::CalendarDb& db, CalendarHttp& http)
    : m_db(db), m_http(http), m_replyScan(std::make_unique<CalendarReplyScan>()), m_gate(http) {}

void SyncDown::SetWriteGate(std::mutex* gate) { m_gate.Use(gate); }

void SyncDown::SetSettingsFile(const std::string& path) { m_settingsFile = path; }

// Defined here because the header only forward-declares CalendarReplyScan, and the unique_ptr
// needs the complete type to delete it.
SyncDown::~SyncDown() = default;

bool SyncDown::Configure() {
  CalendarTableProxy::CreateTable(m_db);
  return true;
}

bool SyncDown::InitDB() { return Configure(); }

int SyncDown::GetMaxCount() { return GetMaxCount(OLMAR_EXCUTABLE_PATH + kConfigFile); }

int SyncDown::GetMaxCount(const std::string& iniPath) {
  // The key is optional and read at every pass: its absence is told once per process.
  static std::atomic<bool> absenceTold{false};
  SystemTool::IO::Ini ini;
  ini.Configure(iniPath);
  ini.SetQuietWhenAbsent(true);
  int value = kDefaultMaxCount;
  if (ini.GetKey(kSettingsSection, kMaxCountKey, value)) return value;
  if (!absenceTold.exchange(true))
    OLOG_INFO("no [%s] %s in %s: batches of %d", kSettingsSection, kMaxCountKey, iniPath, kDefaultMaxCount);
  return kDefaultMaxCount;
}

// cloudMaxVersion is left alone on purpose: ExcuteSync decides whether the version held still
// belongs to this user. Setting resultCode back to Ok also matters to Refused, which records a
// reply only while no error stands.
void SyncDown::StartPass() {
  passTimes = PassTimes();
  resultCode = CalendarHttp::kResultOk;
  resultMsg.clear();
  // Only a reply of this pass may become the stored version.
  newCloudMaxVersion = 0;
  openId = CalendarController::GetInstance().GetUserInfo().openId;
}

std::string SyncDown::GetOpenid() {
  if (openId.empty()) openId = CalendarController::GetInstance().GetUserInfo().openId;
  return openId;
}

// On false, cloudMaxVersion and its owner stay as they were, so the caller can go on with the
// version held if it was reached under the same user. Stored text without a leading number counts
// as version 0, which asks the cloud for everything.
bool SyncDown::UpdateMaxCloudVersion() {
  std::vector<std::vector<std::string>> rows;
  const std::string sql = "SELECT ex1 FROM Config WHERE openId = " + SystemTool::SqlText::Literal(GetOpenid()) + ";";
  if (!m_db.SearchRecord(sql, rows, resultCode, resultMsg) || rows.empty() || rows[0].empty()) return false;
  cloudMaxVersion = Calendar::Tool::LeadingInteger(rows[0][0]).value_or(0);
  m_versionOwner = openId;
  return true;
}

bool SyncDown::GetLocalMapping(RecordList& local) {
  local.clear();
  std::vector<std::vector<std::string>> rows;
  if (!m_db.SearchRecord(kLocalQuery, rows, resultCode, resultMsg)) return false;
  std::vector<std::vector<std::string>> counts;
  // These counts serve the log line alone. The overload without resultCode keeps a failed count
  // from marking the pass as failed.
  if (m_db.SearchRecord(kCountQuery, counts) && counts.size() == 2 && counts[0].size() == 2 && counts[1].size() == 2)
    OLOG_INFO("[dataclass:%s num:%s][dataclass:%s num:%s]", counts[0][1], counts[0][0], counts[1][1], counts[1][0]);
  for (const auto& row : rows) {
    local.emplace_back(m_db);
    local.back().Load(row);
  }
  return true;
}

bool SyncDown::PullMapping(int64_t& version, RecordList& cloud) {
  Json::Value body(Json::objectValue);
  body["cloudMaxVersion"] = static_cast<Json::Int64>(version);
  std::string reply;
  if (!m_http.Pullmapping(SystemTool::IO::WriteJson(body), reply, resultCode, resultMsg)) {
    OLOG_ERROR("post request failed");
    return false;
  }
  // Only the mapping's reply may move the version on, hence keepVersion is true here and false in
  // PullData.
  return ParseHttpRespond(reply, cloud, true);
}

void SyncDown::Refused(const std::string& reply) {
  // An error already recorded keeps its code and message; otherwise the whole reply becomes the
  // message.
  if (resultCode != CalendarHttp::kResultOk) return;
  resultCode = CalendarHttp::kResultRefused;
  resultMsg = reply;
}

namespace {

// Adds the time until it goes out of scope to a sum.
class SpanTimer {
 public:
  explicit SpanTimer(double& sum) : m_sum(sum), m_start(std::chrono::steady_clock::now()) {}
  // Adding in the destructor counts every return path of ParseHttpRespond, and the replies of one
  // pass add up in the same sum.
  ~SpanTimer() { m_sum += std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count(); }

 private:
  double& m_sum;
  std::chrono::steady_clock::time_point m_start;
};

}  // namespace

// Tries the scanner first and falls back to a full JSON parse, which also tells the kinds of
// failure apart. Either way the items count only if the reply's version is above cloudMaxVersion.
// With 120 stored, a reply at 120 returns true, adds nothing and leaves newCloudMaxVersion at 0; a
// reply at 125 adds its items and, with keepVersion, sets it to 125. cloudMaxVersion itself does
// not change here, so the later pull replies are measured against the same starting version.
bool SyncDown::ParseHttpRespond(const std::string& reply, RecordList& cloud, bool keepVersion) {
  SpanTimer timer(passTimes.parseSeconds);
  CalendarReplyScan::Reply scanned;
  if (m_replyScan->Read(reply, scanned)) {
    if (scanned.version > cloudMaxVersion) {
      for (auto& list : scanned.lists)
        for (auto& item : list) AddCloudItem(std::move(item.fields), item.guidText, cloud);
      if (keepVersion) newCloudMaxVersion = scanned.version;
    }
    return true;
  }
  Json::Value parsed;
  const SystemTool::ReplyEnvelope::Result envelope =
      SystemTool::ReplyEnvelope::Check(reply, CalendarHttp::kEnvelope, parsed);
  if (!envelope.CodeRead()) {
    OLOG_ERROR("respond data formate error, [%1%]", CalendarHttp::ReplyForLog(reply));
    Refused(reply);
    return false;
  }
  JsonDocument root(std::move(parsed));
  if (!envelope.Ok()) {
    const int code = static_cast<int>(envelope.code);
    m_http.ExcptionRespond(code);
    OLOG_ERROR("server respond [code:%d, msg:%s]", code, envelope.msg);
    Refused(reply);
    return false;
  }
  if (!root.IsContain("data")) {
    OLOG_ERROR("no data exist in json data");
    Refused(reply);
    return false;
  }
  // Read in place: a download's reply is large, and each copy of it costs as much as its parse.
  const Json::Value& data = root.Get("data");
  if (!data.isObject() || !data.isMember("cloudMaxVersion")) {
    OLOG_ERROR("no cloudMaxVersion exist in json data");
    Refused(reply);
    return false;
  }
  const Json::Value& versionMember = data["cloudMaxVersion"];
  // The version travels as decimal text; any other form reads as 0.
  const int64_t version =
      versionMember.isString() ? Calendar::Tool::LeadingInteger(versionMember.asString()).value_or(0) : 0;
  if (version > cloudMaxVersion) {
    // data is const, so a missing dataList yields a null value instead of being inserted. Such a
    // reply adds no records, yet its version is still kept.
    const Json::Value& lists = data["dataList"];
    if (lists.isObject())
      for (const char* name : kListNames)
        if (lists.isMember(name)) ParseJsonData(JsonDocument(lists[name]), cloud);
    if (keepVersion) newCloudMaxVersion = version;
  }
  return true;
}

CalendarTableProxy* SyncDown::FindCloud(RecordList& cloud, int64_t guid) {
  // Comparing sizes notices records added or dropped elsewhere, and also a new, empty list that
  // happens to sit at the address of the last pass's list. A drop followed by an add could leave
  // the size equal with a dangling pointer inside, so code that erases records must also set
  // m_indexedList to null. Insertions are harmless to the pointers, since std::list never moves
  // its elements.
  if (m_indexedList != &cloud || m_cloudIndex.size() != cloud.size()) {
    m_cloudIndex.clear();
    for (auto& record : cloud)
      if (record.guid) m_cloudIndex.emplace(*record.guid, &record);  // the first of a guid wins
    m_indexedList = &cloud;
  }
  auto it = m_cloudIndex.find(guid);
  return it == m_cloudIndex.end() ? nullptr : it->second;
}

bool SyncDown::ParseJsonData(JsonDocument items, RecordList& cloud) {
  if (!items.IsArray()) {
    OLOG_ERROR("data formate error");
    return false;
  }
  const unsigned int count = items.Size();
  for (unsigned int i = 0; i < count; ++i) {
    JsonDocument item = items[i];
    Calendar::CalendarTableSync fields;
    fields.Parse(item);
    JsonDocument guidMember = Calendar::Tool::Member(item, "guid");
    // The guid text is used only in AddCloudItem's error line; a guid that is not a JSON string is
    // logged as empty.
    AddCloudItem(std::move(fields), guidMember.IsString() ? guidMember.ToString() : std::string(), cloud);
  }
  return true;
}

void SyncDown::AddCloudItem(Calendar::CalendarTableSync&& item, const std::string& guidText, RecordList& cloud) {
  if (item.guid) {
    // This is how a pulled reply completes the mapping's records: the fields go into the existing
    // record, which keeps its place in the list and its address.
    if (CalendarTableProxy* twin = FindCloud(cloud, *item.guid)) {
      twin->TakeCloudFields(std::move(item));
      return;
    }
  }
  const int kind = item.dataClass.value_or(0);
  if (kind != CalendarTableProxy::kEventClass && kind != CalendarTableProxy::kCalendarClass) {
    OLOG_ERROR("data error [guid:%1%][dataClass:%2%]", guidText,
               item.dataClass ? std::to_string(kind) : std::string());
    return;
  }
  // Calendars go in front so that the writes create them before the events that name them.
  auto at = kind == CalendarTableProxy::kEventClass ? cloud.emplace(cloud.end(), m_db)
                                                    : cloud.emplace(cloud.begin(), m_db);
  at->TakeCloudFields(std::move(item));
  if (!at->HasCloudFields()) {
    cloud.erase(at);
    OLOG_ERROR("data formate error");
    return;
  }
  // FindCloud has just made the index match this list, so one more entry keeps both sizes equal
  // and spares a rebuild for every item.
  m_cloudIndex[*at->guid] = &*at;
  m_indexedList = &cloud;
}

// Requests the records in slices of kPullBatch: 7000 ids go out as 3000, 3000 and 1000. No ids
// means no request and success. The first failing slice ends the pull; what earlier slices brought
// stays in the list, but AnalyzeData then returns before it writes anything or stores a version.
bool SyncDown::PullData(RecordList& cloud, std::vector<int64_t> ids) {
  if (ids.empty()) return true;
  std::size_t sent = 0;
  while (sent < ids.size()) {
    const std::size_t end = std::min(ids.size(), sent + kPullBatch);
    Json::Value body(Json::objectValue);
    Json::Value& list = body["ids"] = Json::Value(Json::arrayValue);
    for (std::size_t i = sent; i < end; ++i) list.append(static_cast<Json::Int64>(ids[i]));
    std::string reply;
    if (!m_http.PullData(SystemTool::IO::WriteJson(body), reply, resultCode, resultMsg) ||
        !ParseHttpRespond(reply, cloud, false)) {
      OLOG_ERROR("pull data error");
      return false;
    }
    sent = end;
    OLOG_INFO("pull data size %d", static_cast<int>(sent));
  }
  return true;
}
