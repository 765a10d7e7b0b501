/*
 * Keeps the calendar records of each account and works out the data of the pulls and pushes.
 * Seeding and pushing both go through Change, which stamps a record with the account's next
 * version, so the records themselves form the change log. PullMapping reads that log from a given
 * version on, PullData fetches records by guid, and Lists sorts either result by status. PushData
 * checks the whole request before it changes anything, then settles updates and deletes one by one
 * by comparing versions. The caller holds the lock throughout.
 */
#include "outside/cloud/calendar/CalendarModel.h"

#include <cstdlib>

#include "outside/cloud/CloudJson.h"

namespace standin {
namespace cloud {

namespace {

// A 64-bit member given as a JSON number or a decimal text; fallback otherwise.
int64_t NumberOf(const Json::Value& obj, const char* key, int64_t fallback) {
  // List items come straight from the client and may be plain values; isMember may only be asked
  // of an object, so that test comes first.
  if (!obj.isObject() || !obj.isMember(key)) return fallback;
  const Json::Value& v = obj[key];
  if (v.isIntegral()) return v.asInt64();
  if (v.isString() && !v.asString().empty()) {
    char* end = nullptr;
    const long long n = std::strtoll(v.asString().c_str(), &end, 10);
    if (end && *end == '\0') return n;
  }
  return fallback;
}

// A text member given as a text or a number.
std::string StringOf(const Json::Value& obj, const char* key) {
  if (!obj.isObject() || !obj.isMember(key)) return std::string();
  const Json::Value& v = obj[key];
  if (v.isString()) return v.asString();
  // A number becomes its text, so a localVersion of 3 and one of "3" count as equal when PushData
  // looks for a repeat.
  if (v.isIntegral()) return std::to_string(v.asInt64());
  return std::string();
}

const char* ListOf(int status) {
  if (status == kStatusAdded) return "addList";
  if (status == kStatusChanged) return "updateList";
  // Deleted and purged records both land here, as does a seeded status outside 1 to 4.
  return "deleteList";
}

// Replaces the four members rather than merging them: one missing from the item becomes empty in
// the record.
void FillContent(CalendarRecord& record, const Json::Value& item) {
  record.localId = StringOf(item, "localId");
  record.localVersion = StringOf(item, "localVersion");
  record.contentHash = StringOf(item, "contentHash");
  record.moduleData = StringOf(item, "moduleData");
}

Json::Value EmptyLists() {
  Json::Value lists(Json::objectValue);
  // Each list is set up as an array, so one without entries is sent as [] and not left out.
  for (const char* name : {"addList", "updateList", "deleteList"}) lists[name] = Json::Value(Json::arrayValue);
  return lists;
}

}  // namespace

CalendarAccount* CalendarModel::Account(const std::string& openId) {
  // Null means no sign-in. A known openId gets its empty account on first use, so callers need not
  // create it.
  if (!logins->Has(openId)) return nullptr;
  auto& slot = accounts[openId];
  if (!slot) slot.reset(new CalendarAccount);
  return slot.get();
}

int64_t CalendarModel::Now() const { return clockMs != 0 ? clockMs : NowMs(); }

CalendarRecord& CalendarModel::Change(CalendarAccount& account, CalendarRecord& record, int status) {
  // The only place a version is given out. With lastVersion 7 the record moves to 8 and its former
  // version is gone from the log. Pass the record stored in the map, since a change to a copy
  // would be lost.
  record.cloudVersion = ++account.lastVersion;
  record.status = status;
  record.lastUpdate = Now();
  return record;
}

int64_t CalendarModel::Seed(CalendarAccount& account, const Json::Value& item) {
  const int dataClass = static_cast<int>(NumberOf(item, "dataClass", kEventClass));
  if (dataClass != kCalendarClass && dataClass != kEventClass) return 0;
  CalendarRecord record;
  record.guid = NumberOf(item, "guid", 0);
  if (record.guid <= 0) record.guid = account.nextGuid;
  // Keeps nextGuid above every guid in use. Seeding 1000005 into a new account moves it from
  // 1000001 to 1000006; seeding 5 leaves it alone.
  if (record.guid >= account.nextGuid) account.nextGuid = record.guid + 1;
  record.dataClass = dataClass;
  FillContent(record, item);
  // FillContent reads an object as empty text, so an object is written out as JSON text here.
  if (item.isMember("moduleData") && item["moduleData"].isObject()) record.moduleData = WriteJson(item["moduleData"]);
  // Seeding a guid again replaces its record, which then takes a new version.
  CalendarRecord& stored = account.records[record.guid] = record;
  Change(account, stored, static_cast<int>(NumberOf(item, "status", kStatusAdded)));
  // Has to follow Change, which has just written the clock into lastUpdate.
  if (item.isMember("lastUpdate")) stored.lastUpdate = NumberOf(item, "lastUpdate", stored.lastUpdate);
  return stored.guid;
}

Json::Value CalendarModel::ItemOut(const CalendarRecord& r, bool withData) {
  Json::Value item(Json::objectValue);
  item["guid"] = static_cast<Json::Int64>(r.guid);
  item["cloudVersion"] = static_cast<Json::Int64>(r.cloudVersion);
  item["lastUpdate"] = static_cast<Json::Int64>(r.lastUpdate);
  item["status"] = r.status;
  item["dataClass"] = r.dataClass;
  item["localId"] = r.localId;
  item["localVersion"] = r.localVersion;
  item["contentHash"] = r.contentHash;
  if (withData) item["moduleData"] = r.moduleData;
  return item;
}

Json::Value CalendarModel::ResultOut(const CalendarRecord& r) {
  Json::Value item(Json::objectValue);
  item["guid"] = std::to_string(r.guid);
  item["cloudVersion"] = std::to_string(r.cloudVersion);
  item["localVersion"] = r.localVersion;
  item["localId"] = r.localId;
  item["contentHash"] = r.contentHash;
  item["status"] = r.status;
  item["dataClass"] = r.dataClass;
  return item;
}

Json::Value CalendarModel::Lists(const CalendarAccount& account, const std::vector<const CalendarRecord*>& records,
                                 bool withData, const CloudFault& fault) const {
  Json::Value data(Json::objectValue);
  // The account's last version, not the highest one listed, so even an empty answer tells the
  // client how far the log has come.
  if (fault.maxVersionAsNumber)
    data["cloudMaxVersion"] = static_cast<Json::Int64>(account.lastVersion);
  else
    data["cloudMaxVersion"] = std::to_string(account.lastVersion);
  Json::Value lists = EmptyLists();
  for (const CalendarRecord* r : records) lists[ListOf(r->status)].append(ItemOut(*r, withData));
  data["dataList"] = lists;
  return data;
}

Json::Value CalendarModel::PullMapping(const CalendarAccount& account, int64_t fromVersion,
                                       const CloudFault& fault) const {
  // In change order: a record is listed once, at its last change.
  std::map<int64_t, const CalendarRecord*> byVersion;
  // Strictly greater, so a client sending the version it was last given gets only what came later.
  // If A was added at 1, B at 2 and A changed at 3, then 0 lists B and A, and 2 lists A alone.
  for (const auto& kv : account.records)
    if (kv.second.cloudVersion > fromVersion) byVersion[kv.second.cloudVersion] = &kv.second;
  std::vector<const CalendarRecord*> records;
  for (const auto& kv : byVersion) records.push_back(kv.second);
  return Lists(account, records, false, fault);
}

Json::Value CalendarModel::PullData(const CalendarAccount& account, const Json::Value& ids,
                                    const CloudFault& fault) const {
  std::vector<const CalendarRecord*> records;
  if (ids.isArray()) {
    bool first = true;
    for (const auto& id : ids) {
      const int64_t guid = id.isIntegral() ? id.asInt64() : std::atoll(id.asString().c_str());
      // A negative leaveOutGuid drops whichever id comes first: -1 with the ids 1000001 and
      // 1000002 returns only 1000002.
      const bool faultedOut = fault.leaveOutGuid == guid || (fault.leaveOutGuid < 0 && first);
      first = false;
      if (guid == leftOutGuid || faultedOut) continue;
      auto it = account.records.find(guid);
      // An id without a record is passed over without an error, and an id given twice is listed
      // twice.
      if (it != account.records.end()) records.push_back(&it->second);
    }
  }
  return Lists(account, records, true, fault);
}

Json::Value CalendarModel::PushData(CalendarAccount& account, const Json::Value& body) {
  // The body is const, so a list that is absent reads as null and loops as an empty one below.
  const Json::Value& lists = body["dataList"];
  if (!lists.isObject()) return Envelope(kCodeBadRequest, "no dataList", Json::Value());
  for (const char* name : {"addList", "updateList", "deleteList"})
    if (lists.isMember(name) && !lists[name].isArray())
      return Envelope(kCodeBadRequest, std::string(name) + " is not an array", Json::Value());

  // Unknown guids refuse the whole request before anything is applied.
  Json::Value unknown = EmptyLists();
  unknown.removeMember("addList");
  bool refused = false;
  for (const char* name : {"updateList", "deleteList"})
    for (const auto& item : lists[name]) {
      // An item without a readable guid counts as guid 0, which no record has, so it refuses the
      // request too.
      const int64_t guid = NumberOf(item, "guid", 0);
      if (account.records.count(guid)) continue;
      Json::Value g(Json::objectValue);
      g["guid"] = std::to_string(guid);
      unknown[name].append(g);
      refused = true;
    }
  if (refused) {
    Json::Value data(Json::objectValue);
    data["dataList"] = unknown;
    return Envelope(kCodeCalendarUnknownGuid, "data not found", data);
  }

  // Only the text "false" turns the search for an equal record on; without the member, repeats are
  // allowed.
  const bool canRepeat = StringOf(body, "canRepeat") != "false";
  Json::Value results = EmptyLists();
  Json::Value conflicts(Json::arrayValue);
  for (const auto& item : lists["addList"]) {
    CalendarRecord incoming;
    FillContent(incoming, item);
    incoming.dataClass = static_cast<int>(NumberOf(item, "dataClass", kEventClass));
    const CalendarRecord* held = nullptr;
    if (!canRepeat)
      for (const auto& kv : account.records) {
        const CalendarRecord& r = kv.second;
        if (r.localId == incoming.localId && r.localVersion == incoming.localVersion &&
            r.contentHash == incoming.contentHash) {
          // The add is answered with the record already held, its guid and version unchanged, so a
          // repeated push adds nothing to the log.
          held = &r;
          break;
        }
      }
    if (!held) {
      incoming.guid = account.nextGuid++;
      CalendarRecord& stored = account.records[incoming.guid] = incoming;
      held = &Change(account, stored, kStatusAdded);
    }
    results["addList"].append(ResultOut(*held));
  }
  for (const char* name : {"updateList", "deleteList"}) {
    const bool deleting = std::string(name) == "deleteList";
    for (const auto& item : lists[name]) {
      // The indexing would create a missing record, but the check above has already refused
      // unknown guids.
      CalendarRecord& r = account.records[NumberOf(item, "guid", 0)];
      const bool gone = r.status == kStatusDeleted || r.status == kStatusPurged;
      // A change must name the version it was based on. If one request updates and deletes a
      // record at version 5, the update moves it on and the delete, still naming 5, conflicts. A
      // missing cloudVersion reads as -1 and never matches. A deleted record takes no update, but
      // may be deleted again.
      if (NumberOf(item, "cloudVersion", -1) != r.cloudVersion || (gone && !deleting)) {
        Json::Value conflict(Json::objectValue);
        conflict["cloudData"] = ItemOut(r, true);
        conflicts.append(conflict);
        continue;
      }
      if (deleting) {
        // The record stays in the map with its content, so that PullMapping can report the
        // deletion.
        Change(account, r, kStatusDeleted);
      } else {
        FillContent(r, item);
        Change(account, r, kStatusChanged);
      }
      results[name].append(ResultOut(r));
    }
  }
  Json::Value data(Json::objectValue);
  // Read after the last change, so it covers this push. Conflicts do not undo the other items, and
  // the code is still the one for success.
  data["cloudMaxVersion"] = std::to_string(account.lastVersion);
  data["conflicts"] = conflicts;
  data["dataList"] = results;
  return Envelope(kCodeOk, "success", data);
}

}  // namespace cloud
}  // namespace standin
