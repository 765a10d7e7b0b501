// One download pass: pairing the cloud's changes with the local rows, pulling what must be
// written, writing the winners in batches, storing the version and leaving the upload list.
#include <deque>
#include <unordered_set>

#include "Plugins/AgendaWeave/CalendarSyncDown.h"
#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "Plugins/AgendaWeave/Common/CalendarHttp.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

using Calendar::CalendarTableProxy;

namespace {

const char* const kLogoutStop = "user logout, terminate sync task";

// The local list's first-match order kept by two indexes, so that pairing stays linear: records
// by guid, legacy rows by contentHash. Positions stand for list order; a bucket's front is
// dropped once its record is gone or no longer pairs under that key. A third index finds a
// record never given a guid whose upload the cloud took while its answer was lost: the cloud
// lists it with the same localId, localVersion and contentHash.
class LocalIndex {
 public:
  explicit LocalIndex(SyncDown::RecordList& local) {
    std::size_t position = 0;
    for (auto it = local.begin(); it != local.end(); ++it, ++position) {
      m_entries.push_back(Entry{it, true});
      if (it->guid) m_byGuid[*it->guid].push_back(position);
      if (it->legacy.value_or(0) == 1 && it->contentHash && !it->contentHash->empty())
        m_legacyByHash[*it->contentHash].push_back(position);
      if (it->guid.value_or(0) == 0 && it->legacy.value_or(0) != 1 && it->localStatus.value_or(0) == 1)
        m_unsent[UnsentKey(*it)].push_back(position);
    }
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The position of the first local record the cloud record pairs with (operator==), or kNone.
  std::size_t Find(const CalendarTableProxy& cloud) {
    std::size_t best = kNone;
    if (cloud.guid) best = Front(m_byGuid, *cloud.guid, cloud);
    if (cloud.contentHash) best = std::min(best, Front(m_legacyByHash, *cloud.contentHash, cloud));
    if (best == kNone && cloud.localId && cloud.localVersion && cloud.contentHash) {
      auto bucket = m_unsent.find(UnsentKey(cloud));
      if (bucket != m_unsent.end()) {
        auto& positions = bucket->second;
        while (!positions.empty() && !m_entries[positions.front()].alive) positions.pop_front();
        if (!positions.empty()) {
          best = positions.front();
          positions.pop_front();  // one upload, one record
        }
      }
    }
    return best;
  }

  SyncDown::RecordList::iterator At(std::size_t position) const { return m_entries[position].it; }
  void Forget(std::size_t position) { m_entries[position].alive = false; }

 private:
  struct Entry {
    SyncDown::RecordList::iterator it;
    bool alive;
  };

  template <typename Key>
  std::size_t Front(std::unordered_map<Key, std::deque<std::size_t>>& index, const Key& key,
                    const CalendarTableProxy& cloud) {
    auto bucket = index.find(key);
    if (bucket == index.end()) return kNone;
    auto& positions = bucket->second;
    while (!positions.empty()) {
      const Entry& entry = m_entries[positions.front()];
      if (entry.alive && cloud == *entry.it) return positions.front();
      positions.pop_front();
    }
    return kNone;
  }

  static std::string UnsentKey(const CalendarTableProxy& r) {
    return r.localId.value_or("") + '\n' + r.localVersion.value_or("") + '\n' + r.contentHash.value_or("");
  }

  std::vector<Entry> m_entries;
  std::unordered_map<std::string, std::deque<std::size_t>> m_unsent;
  std::unordered_map<int64_t, std::deque<std::size_t>> m_byGuid;
  std::unordered_map<std::string, std::deque<std::size_t>> m_legacyByHash;
};

std::string JoinGuids(const std::vector<int64_t>& guids) {
  std::string out;
  for (int64_t guid : guids) {
    if (!out.empty()) out += ", ";
    out += std::to_string(guid);
  }
  return out;
}

}  // namespace

bool SyncDown::ExcuteSync(RecordList& local) {
  StartPass();
  silentFailure = false;
  m_gateClosed = false;
  if (!GetLocalMapping(local)) {
    OLOG_ERROR("load local database error");
    return false;
  }
  if (m_http.firstSyncPending.load()) {
    cloudMaxVersion = 0;
    m_versionOwner = openId;
  } else if (!UpdateMaxCloudVersion() && m_versionOwner != openId) {
    // Nothing stored for this user and the version held was reached under another one.
    cloudMaxVersion = 0;
    m_versionOwner = openId;
  }
  OLOG_INFO("local cloudMaxVersion:%lld", cloudMaxVersion);
  RecordList cloud;
  if (!PullMapping(cloudMaxVersion, cloud)) {
    silentFailure = true;
    OLOG_ERROR("pullmapping error");
    return false;
  }
  return AnalyzeData(local, cloud);
}

bool SyncDown::StopForLogout() {
  OLOG_WARN(kLogoutStop);
  silentFailure = true;
  return false;
}

void SyncDown::PairDefaultCalendars(RecordList& local, RecordList& cloud) {
  // The first cloud record of each built-in type is the only one tried.
  std::unordered_map<std::string, CalendarTableProxy*> firstOfType;
  for (auto& record : cloud) {
    if (record.dataClass.value_or(0) == CalendarTableProxy::kEventClass) continue;
    const std::string type = record.GetDafaultCalendarType();
    if (!type.empty()) firstOfType.emplace(type, &record);
  }
  if (firstOfType.empty()) return;
  for (auto it = local.begin(); it != local.end();) {
    if (it->guid.value_or(0) == 0) {
      auto found = firstOfType.find(it->GetDafaultCalendarType());
      if (found != firstOfType.end() && found->second->CloudToLocal(&*it)) {
        it = local.erase(it);
        continue;
      }
    }
    ++it;
  }
}

SyncDown::Flushed SyncDown::Flush(std::vector<SystemTool::SqlStatement>& sqls,
                                  std::unordered_map<int64_t, CalendarTableProxy*>& map,
                                  std::vector<int64_t>& guids) {
  const std::string query = "select guid, tableId from Sync WHERE guid in (" + JoinGuids(guids) + ");";
  bool written = false;
  {
    auto gate = m_gate.Enter();
    if (!gate.owns_lock()) return Flushed::GateClosed;
    const auto start = std::chrono::steady_clock::now();
    written = m_db.BatchExcute(sqls, resultCode, resultMsg);
    BatchQueryEventId(query, map);
    passTimes.sqlSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::unordered_set<int64_t> seen;
  for (int64_t guid : guids) {
    if (!seen.insert(guid).second) continue;
    DataInfo info = map[guid]->GetDataInfo();
    (written ? doneList : failedList).push_back(info);
  }
  if (written) {
    SendMsg();
    OLOG_INFO("complete %d, failed %d", static_cast<int>(doneList.size()), static_cast<int>(failedList.size()));
    doneList.clear();
  }
  sqls.clear();
  map.clear();
  guids.clear();
  return written ? Flushed::Written : Flushed::Failed;
}

bool SyncDown::StoreVersion() {
  // This pass's reply when it was newer, else the version the pass started from: never a
  // version reached under another user.
  const int64_t version = newCloudMaxVersion > cloudMaxVersion ? newCloudMaxVersion : cloudMaxVersion;
  auto gate = m_gate.Enter();
  if (!gate.owns_lock()) return false;
  m_db.Excute("UPDATE Config SET openId = " + SystemTool::SqlText::Literal(GetOpenid()) + ", ex1 = '" +
              std::to_string(version) + "';");
  return true;
}

bool SyncDown::AnalyzeData(RecordList& local, RecordList& cloud) {
  doneList.clear();
  failedList.clear();

  // Pair by id.
  std::vector<int64_t> pulls;
  {
    LocalIndex index(local);
    for (auto it = cloud.begin(); it != cloud.end();) {
      CalendarTableProxy& record = *it;
      const std::size_t twin = index.Find(record);
      if (twin != LocalIndex::kNone) {
        if (record.CloudToLocal(&*index.At(twin))) {
          local.erase(index.At(twin));
          index.Forget(twin);
        }
      } else {
        record.CloudToLocal(nullptr);
      }
      const int code = record.operationCode;
      if (code == 0) {
        it = cloud.erase(it);
        continue;
      }
      if ((code == CalendarTableProxy::kCloudAdd || code == CalendarTableProxy::kCloudUpdate) &&
          record.guid.value_or(0) > 0)
        pulls.push_back(*record.guid);
      ++it;
    }
    m_indexedList = nullptr;  // records were dropped: the pull rebuilds its index
  }
  if (m_http.logoutConfirmed.load()) return StopForLogout();

  if (!PullData(cloud, pulls)) {
    OLOG_ERROR("pulldata  failed");
    return false;
  }
  // A record the cloud listed but no pull returned has nothing to write; the version stays so
  // that the next pass asks for it again. One deleted since the mapping is applied as deleted:
  // written as live it would carry the deletion's version and never be removed.
  std::vector<int64_t> missing;
  for (int64_t guid : pulls) {
    CalendarTableProxy* record = FindCloud(cloud, guid);
    if (!record) continue;
    if (!record->moduleData)
      missing.push_back(guid);
    else
      record->UpdateSyncStatus(true);
  }
  if (!missing.empty()) {
    std::unordered_set<int64_t> gone(missing.begin(), missing.end());
    for (auto it = cloud.begin(); it != cloud.end();)
      it = it->guid && gone.count(*it->guid) && !it->moduleData ? cloud.erase(it) : std::next(it);
    m_indexedList = nullptr;
    OLOG_ERROR("pulled records missing from every reply [%1%]", JoinGuids(missing));
  }

  PairDefaultCalendars(local, cloud);

  // Write in batches.
  const int maxCount = m_settingsFile.empty() ? GetMaxCount() : GetMaxCount(m_settingsFile);
  // Widened as a signed value: 0 flushes after every record, a negative size never inside the loop.
  const std::size_t limit = static_cast<std::size_t>(static_cast<int64_t>(maxCount));
  std::vector<SystemTool::SqlStatement> sqls;
  std::unordered_map<int64_t, CalendarTableProxy*> map;
  std::vector<int64_t> guids;
  bool anyFailed = false;
  for (auto& record : cloud) {
    if (m_http.logoutConfirmed.load()) return StopForLogout();
    const std::size_t before = sqls.size();
    record.GenSqlString(sqls);
    if (sqls.size() > before) {
      const int64_t guid = record.guid.value_or(0);
      map.emplace(guid, &record);
      guids.push_back(guid);
    }
    if (!sqls.empty() && map.size() >= limit) {
      const Flushed flushed = Flush(sqls, map, guids);
      if (flushed == Flushed::GateClosed) return StopForLogout();
      anyFailed = anyFailed || flushed == Flushed::Failed;
    }
  }
  if (!sqls.empty()) {
    const Flushed flushed = Flush(sqls, map, guids);
    if (flushed == Flushed::GateClosed) return StopForLogout();
    if (flushed == Flushed::Failed) {
      anyFailed = true;
      OLOG_INFO("complete %d, failed %d", static_cast<int>(doneList.size()), static_cast<int>(failedList.size()));
    }
  }

  // The version moves on only when everything this pass was to write is written.
  if (!anyFailed && missing.empty()) {
    if (!StoreVersion()) return StopForLogout();
  } else {
    OLOG_WARN("stored version kept: %1% batch records failed, %2% records missing", failedList.size(),
              missing.size());
  }
  if (!missing.empty() && resultCode == CalendarHttp::kResultOk) {
    resultCode = CalendarHttp::kResultRefused;
    resultMsg = "pulled records missing from the cloud's replies: " + JoinGuids(missing);
  }

  // The upload list.
  for (auto it = local.begin(); it != local.end();)
    it = it->operationCode == 0 && !it->UpdateSyncStatus(false) ? local.erase(it) : std::next(it);
  if (cloudMaxVersion > 0) {
    for (auto it = local.begin(); it != local.end();) {
      if (it->operationCode == CalendarTableProxy::kLocalAdd && !it->GetDafaultCalendarType().empty()) {
        OLOG_INFO("skip upload default calendar [id in Sync:%d]", it->_id.value_or(0));
        it = local.erase(it);
        continue;
      }
      ++it;
    }
  }

  UpdateCalendarId();
  if (m_gateClosed) return StopForLogout();
  m_http.firstSyncPending = false;
  return failedList.empty() && missing.empty();
}
