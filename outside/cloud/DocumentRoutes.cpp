/*
 * Serves the create, update, delete and read requests for documents, which live as JSON records in
 * the account's sync store. Handle picks the method by path. The writing methods first check the
 * whole request, then merge each change into the stored record and hand it to Put, whose result
 * goes back to the client as the record's updateSequenceNum. The reading methods return the
 * records as the store gives them. No method here takes the lock of CloudState.
 */
#include "outside/cloud/DocumentRoutes.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <limits>
#include <set>

#include "outside/cloud/CloudJson.h"
#include "outside/cloud/SyncStore.h"

namespace standin {
namespace cloud {

namespace {

const char* const kCreateSync = "/tbusiness/sync/createSync";
const char* const kUpdateSync = "/tbusiness/sync/updateSync";
const char* const kDeleteSync = "/tbusiness/sync/deleteSync";
const char* const kDocumentGet = "/tbusiness/document/get";
const char* const kDocumentGetBatch = "/tbusiness/document/getBatch";
const char* const kDocumentGetList = "/tbusiness/document/getList";
const char* const kKind = "documents";
constexpr int kDefaultListEntries = 200;

// What a document record keeps of an upload: the document object's own keys.
const char* const kStoredKeys[] = {"guid", "createTime", "updateTime", "name", "mime",
                                   "documentKey", "domainAddr", "documentSize", "deleted"};

Json::Value DocOk(const Json::Value& data) { return Envelope(kCodeOk, "success", data); }
Json::Value DocBad(const std::string& msg) { return Envelope(kCodeBadRequest, msg, Json::Value()); }

// The object check comes first because JsonCpp does not allow looking up a member by name on an
// array or a plain value.
bool DocHasGuid(const Json::Value& v) { return v.isObject() && v["guid"].isString() && !v["guid"].asString().empty(); }

}  // namespace

const std::vector<std::string>& DocumentRoutes::Paths() {
  static const std::vector<std::string> all = {kCreateSync, kUpdateSync, kDeleteSync,
                                               kDocumentGet, kDocumentGetBatch, kDocumentGetList};
  return all;
}

bool DocumentRoutes::Serves(const std::string& path) {
  const auto& all = Paths();
  return std::find(all.begin(), all.end(), path) != all.end();
}

std::string DocumentRoutes::Now() const {
  // A set m_time replaces the clock, which makes the times in records and replies predictable.
  if (!m_time.empty()) return m_time;
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[96];
  // Fields are zero-padded, so 7 milliseconds print as ".007". The buffer holds even the widest
  // values: six ints of 11 characters, six separators, 20 for the milliseconds and the terminator
  // make 93.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03lld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
  return text;
}

Json::Value DocumentRoutes::Handle(const std::string& path, const Json::Value& body, Account& account) {
  if (!body.isObject()) return DocBad("body is not a JSON object");
  if (path == kCreateSync || path == kUpdateSync) return Change(path, body, account);
  if (path == kDeleteSync) return Delete(body, account);
  if (path == kDocumentGet) return Get(body, account);
  if (path == kDocumentGetBatch) return GetBatch(body, account);
  if (path == kDocumentGetList) return GetList(body, account);
  return Envelope(kCodeNotFound, "no such path", Json::Value());
}

// Reads the update count at the time of the call, so the writing methods call it after their last
// Put.
Json::Value DocumentRoutes::Answer(Account& account, const Json::Value& taken) const {
  Json::Value data(Json::objectValue);
  data["updateCount"] = static_cast<Json::Int64>(account.store.UpdateCount(kSyncDocuments));
  data["currentTime"] = Now();
  data[kKind] = taken;
  return data;
}

Json::Value DocumentRoutes::Change(const std::string& path, const Json::Value& body, Account& account) {
  const Json::Value& documents = body[kKind];
  if (!documents.isArray()) return DocBad("documents is not an array");
  const bool create = path == kCreateSync;
  // Everything is checked before anything is stored: a refused request changes nothing.
  std::set<std::string> seen;
  Json::Value unknownKeys(Json::arrayValue);
  for (const auto& d : documents) {
    if (!DocHasGuid(d)) return DocBad("document without guid");
    const std::string guid = d["guid"].asString();
    // A guid is held when it is stored already or came earlier in this request, so creating the
    // same new guid twice in one request is refused too. For an update the result is ignored.
    const bool held = !account.store.Get(kSyncDocuments, kKind, guid, false).isNull() || !seen.insert(guid).second;
    if (create && held) {
      Json::Value data(Json::objectValue);
      data["uniqueKey"] = guid;
      return Envelope(kCodeDuplicateGuid, "guid already exists", data);
    }
    if (m_state.keyCheck) {
      const std::string key = TextOf(d, "documentKey");
      // Unknown keys are collected instead of stopping at the first, so one reply names them all.
      if (!m_state.files.IsComplete(account.openId, key)) unknownKeys.append(key);
    }
  }
  if (!unknownKeys.empty()) return Envelope(kCodeUnknownResourceKey, "documentKey not found", unknownKeys);

  const std::string now = Now();
  Json::Value taken(Json::arrayValue);
  for (const auto& d : documents) {
    const std::string guid = d["guid"].asString();
    // Starting from the stored record lets an update leave out fields, which then keep their
    // values. An update of an unknown guid starts from an empty object and so creates the record.
    Json::Value record = account.store.Get(kSyncDocuments, kKind, guid, false);
    if (!record.isObject()) record = Json::Value(Json::objectValue);
    // Only the listed keys are taken over; anything else in the upload is dropped.
    for (const char* key : kStoredKeys)
      if (d.isMember(key)) record[key] = d[key];
    record["lastSyncTime"] = now;
    Json::Value item(Json::objectValue);
    item["guid"] = guid;
    item["updateSequenceNum"] = static_cast<Json::Int64>(account.store.Put(kSyncDocuments, kKind, record));
    taken.append(item);
  }
  return DocOk(Answer(account, taken));
}

Json::Value DocumentRoutes::Delete(const Json::Value& body, Account& account) {
  // "remove" moves to the recycle bin ({"guid", "updateTime"} objects), "delete" deletes for good
  // (bare guids).
  const Json::Value none;
  // Both branches are const lvalues, so the reference binds to the list in body without a copy. A
  // missing list is null, which passes the checks and loops zero times.
  const Json::Value& removed = body["remove"].isObject() ? body["remove"][kKind] : none;
  const Json::Value& deleted = body["delete"].isObject() ? body["delete"][kKind] : none;
  for (const Json::Value* list : {&removed, &deleted})
    if (!list->isNull() && !list->isArray()) return DocBad("documents is not an array");
  for (const auto& r : removed)
    if (!DocHasGuid(r)) return DocBad("removal without guid");
  for (const auto& g : deleted)
    if (!g.isString() || g.asString().empty()) return DocBad("deletion without guid");

  const std::string now = Now();
  Json::Value taken(Json::arrayValue);
  // Deleting keeps the record and marks it, so the change gets a sequence number of its own. A
  // guid the store does not know gets a new record holding little more than the mark.
  auto apply = [&](const std::string& guid, int state, const Json::Value* updateTime) {
    Json::Value record = account.store.Get(kSyncDocuments, kKind, guid, false);
    if (!record.isObject()) record = Json::Value(Json::objectValue);
    record["guid"] = guid;
    record["deleted"] = state;
    // A removal without an integer updateTime leaves the stored one alone.
    if (updateTime && updateTime->isInt64()) record["updateTime"] = *updateTime;
    record["lastSyncTime"] = now;
    Json::Value item(Json::objectValue);
    item["guid"] = guid;
    item["updateSequenceNum"] = static_cast<Json::Int64>(account.store.Put(kSyncDocuments, kKind, record));
    taken.append(item);
  };
  for (const auto& r : removed) apply(r["guid"].asString(), kDeletedRecycled, &r["updateTime"]);
  // Runs after the removals, so a guid in both lists is stored twice, appears twice in the reply
  // and ends as kDeletedGone.
  for (const auto& g : deleted) apply(g.asString(), kDeletedGone, nullptr);
  return DocOk(Answer(account, taken));
}

Json::Value DocumentRoutes::Get(const Json::Value& body, Account& account) {
  Json::Value d = account.store.Get(kSyncDocuments, kKind, TextOf(body, "guid"), false);
  if (d.isNull()) return Envelope(kCodeNotFound, "not found", Json::Value());
  return DocOk(d);
}

Json::Value DocumentRoutes::GetBatch(const Json::Value& body, Account& account) {
  if (!body["list"].isArray()) return DocBad("list is not an array");
  Json::Value out(Json::arrayValue);
  // Entries that are not text and guids that are not found are skipped, so the reply can be
  // shorter than the request and has to be matched by guid, not by position.
  for (const auto& g : body["list"]) {
    if (!g.isString()) continue;
    Json::Value d = account.store.Get(kSyncDocuments, kKind, g.asString(), false);
    if (!d.isNull()) out.append(d);
  }
  return DocOk(out);
}

Json::Value DocumentRoutes::GetList(const Json::Value& body, Account& account) {
  // Newest first below beforeUsn; without one (absent or negative) from the newest.
  const int64_t beforeUsn = Int64Of(body, "beforeUsn", -1);
  const int maxEntries = body["maxEntries"].isInt() ? body["maxEntries"].asInt() : kDefaultListEntries;
  if (maxEntries <= 0) return DocBad("maxEntries must be positive");
  // Asks for everything from 0 on, because the limit must apply to the newest entries, which are
  // known only after sorting.
  const Json::Value all = account.store.Chunk(kSyncDocuments, 0, std::numeric_limits<int>::max());
  std::vector<Json::Value> documents;
  // The chunk keeps live, recycled and deleted documents in separate lists; they are merged here
  // so that all three share one order.
  for (const Json::Value* list : {&all[kKind], &all["remove"][kKind], &all["delete"][kKind]})
    for (const auto& d : *list) documents.push_back(d);
  std::sort(documents.begin(), documents.end(), [](const Json::Value& a, const Json::Value& b) {
    return Int64Of(a, "updateSequenceNum", 0) > Int64Of(b, "updateSequenceNum", 0);
  });
  Json::Value out(Json::arrayValue);
  for (const auto& d : documents) {
    if (static_cast<int>(out.size()) >= maxEntries) break;
    // The bound itself is excluded, so the last number of one page serves as beforeUsn of the
    // next. With 9, 7 and 4 stored and maxEntries 2, the first page is 9 and 7, and beforeUsn 7
    // then gives 4.
    if (beforeUsn >= 0 && Int64Of(d, "updateSequenceNum", 0) >= beforeUsn) continue;
    out.append(d);
  }
  return DocOk(out);
}

}  // namespace cloud
}  // namespace standin
