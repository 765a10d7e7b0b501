/*
 * Answers the business requests of one account by matching the path and turning the body into
 * calls on that account's store or saved configuration texts. Handle is the entry: it refuses a
 * body that is not an object, then picks the branch, and the outcome goes back as an Ok reply or
 * an envelope with an error code. CombineSync can also be called directly, past that check. The
 * routes keep no data of their own beyond a reference to the shared state, which CombineSync
 * consults for file keys.
 */
#include "outside/cloud/BusinessRoutes.h"

#include "outside/cloud/CloudJson.h"
#include "outside/cloud/CloudPaths.h"

namespace standin {
namespace cloud {

namespace {

constexpr int kDefaultMaxEntries = 200;
constexpr int64_t kNoBound = -1;

// Falls back on a wrong type or range as well as on a missing key: with fallback 200, both "50"
// sent as a string and 3000000000 give 200. The body must be an object or null, since isMember
// accepts nothing else.
int IntOf(const Json::Value& body, const char* key, int fallback) {
  return body.isMember(key) && body[key].isInt() ? body[key].asInt() : fallback;
}


// The configuration the account has before anything was saved: the client's own defaults.
std::string DefaultConfigText() {
  // The first two values are numbers and the other three are strings, so the types differ within
  // one object.
  Json::Value config(Json::objectValue);
  config["defaultNoteSynced"] = 0;
  config["defaultTodoPopover"] = 0;
  config["noteIncomplete"] = "0";
  config["noteSkipOn"] = "0";
  config["noteSortType"] = "0";
  return WriteJson(config);
}

}  // namespace

// Each path listed here has a branch in Handle; one added only here would be answered with
// kCodeNotFound.
const std::vector<std::string>& BusinessRoutes::Paths() {
  static const std::vector<std::string> all = {
      paths::kSyncState, paths::kSyncChunk, paths::kCombineSync, paths::kGetConfig, paths::kSaveConfig,
      paths::kTotalNum, paths::kNotebookList, paths::kAllNote, paths::kRecentlyDeleted, paths::kContent,
      paths::kContentAndItem, paths::kNotebookGet, paths::kTagGet, paths::kResourceGet, paths::kMigrate};
  return all;
}

Json::Value BusinessRoutes::Handle(const std::string& path, const Json::Value& body, Account& account) {
  if (!body.isObject()) return Envelope(kCodeBadRequest, "body is not a JSON object", Json::Value());
  if (path == paths::kSyncState) return SyncState(body, account);
  if (path == paths::kSyncChunk) return SyncChunk(body, account);
  if (path == paths::kCombineSync) return CombineSync(body, account);
  if (path == paths::kGetConfig) return GetConfig(account);
  if (path == paths::kSaveConfig) return SaveConfig(body, account);
  if (path == paths::kTotalNum) return Ok(account.store.LiveNoteCount());
  if (path == paths::kNotebookList)
    return Ok(account.store.NotebookList(Int64Of(body, "beforeUsn", kNoBound),
                                         IntOf(body, "maxEntries", kDefaultMaxEntries)));
  // This list is paged by number, starting at 1, while the notebook and recently deleted lists
  // take a beforeUsn bound.
  if (path == paths::kAllNote)
    return Ok(account.store.AllNotes(IntOf(body, "pageNum", 1), IntOf(body, "maxEntries", kDefaultMaxEntries)));
  if (path == paths::kRecentlyDeleted)
    return Ok(account.store.RecentlyDeleted(Int64Of(body, "beforeUsn", kNoBound),
                                            IntOf(body, "maxEntries", kDefaultMaxEntries)));
  if (path == paths::kContent) return Content(body, account);
  if (path == paths::kContentAndItem) return Single("notes", body, account, true);
  if (path == paths::kNotebookGet) return Single("noteBooks", body, account, false);
  if (path == paths::kTagGet) return Single("tags", body, account, false);
  if (path == paths::kResourceGet) return Single("resources", body, account, false);
  // Migration answers with an empty object and leaves the account untouched.
  if (path == paths::kMigrate) return Ok(Json::Value(Json::objectValue));
  return Envelope(kCodeNotFound, "no such path", Json::Value());
}

Json::Value BusinessRoutes::SyncState(const Json::Value& body, Account& account) {
  // A missing or non-integer type becomes -1 and goes through the same check as a sent one.
  const int type = IntOf(body, "type", -1);
  if (!KnownSyncType(type)) return Envelope(kCodeBadRequest, "unknown sync type", Json::Value());
  Json::Value data(Json::objectValue);
  data["updateCount"] = static_cast<Json::Int64>(account.store.UpdateCount(type));
  data["fullSyncBefore"] = 0;
  data["hisSyncComplete"] = true;
  data["hisSyncType"] = type;
  return Ok(data);
}

Json::Value BusinessRoutes::SyncChunk(const Json::Value& body, Account& account) {
  const int type = IntOf(body, "type", -1);
  if (!KnownSyncType(type)) return Envelope(kCodeBadRequest, "unknown sync type", Json::Value());
  const int maxEntries = IntOf(body, "maxEntries", kDefaultMaxEntries);
  // A missing maxEntries has already become 200 here, so only a sent zero or negative number is
  // refused.
  if (maxEntries <= 0) return Envelope(kCodeBadRequest, "maxEntries must be positive", Json::Value());
  return Ok(account.store.Chunk(type, Int64Of(body, "afterUsn", 0), maxEntries));
}

Json::Value BusinessRoutes::CombineSync(const Json::Value& body, Account& account) {
  // Stays empty when keyCheck is off, and Combine gets it that way; calling an empty std::function
  // throws, so it has to be tested before use.
  std::function<bool(const std::string&)> keyKnown;
  if (m_state.keyCheck) {
    // The lambda holds its own copy of the openId, so it does not depend on the account reference.
    const std::string openId = account.openId;
    keyKnown = [this, openId](const std::string& key) { return m_state.files.IsComplete(openId, key); };
  }
  CombineResult r = account.store.Combine(body, keyKnown);
  // A failed upload still carries the store's data beside its code and message.
  if (r.code != kCodeOk) return Envelope(r.code, r.msg, r.data);
  return Ok(r.data);
}

Json::Value BusinessRoutes::GetConfig(Account& account) {
  Json::Value data(Json::objectValue);
  // The configuration travels as JSON text inside a string, not as a nested object. Saved text
  // replaces the defaults whole: after saving "{}" the reply holds "{}", with no default merged
  // in.
  data["config"] = account.configText.empty() ? DefaultConfigText() : account.configText;
  if (!account.homeFunSortText.empty()) data["homeFunSort"] = account.homeFunSortText;
  return Ok(data);
}

Json::Value BusinessRoutes::SaveConfig(const Json::Value& body, Account& account) {
  // Both members are JSON texts; a text that does not hold a JSON object is refused.
  Json::Value parsed;
  if (body.isMember("config")) {
    // The isString test comes first because asString throws on an object or array. A config sent
    // as a nested object is refused, and so is the text "[1]", which parses but is no object.
    if (!body["config"].isString() || !ParseJson(body["config"].asString(), parsed) || !parsed.isObject())
      return Envelope(kCodeBadRequest, "config is not a JSON text", Json::Value());
  }
  if (body.isMember("homeFunSort")) {
    if (!body["homeFunSort"].isString() || !ParseJson(body["homeFunSort"].asString(), parsed) || !parsed.isObject())
      return Envelope(kCodeBadRequest, "homeFunSort is not a JSON text", Json::Value());
  }
  // Storing starts only after both members have passed, so a bad homeFunSort leaves the old config
  // in place too. A member that is absent keeps its saved text.
  if (body.isMember("config")) account.configText = body["config"].asString();
  if (body.isMember("homeFunSort")) account.homeFunSortText = body["homeFunSort"].asString();
  return Ok(Json::Value());
}

// Looks up one entry of the given kind by guid, always under kSyncNotes; a null from the store
// means there is none.
Json::Value BusinessRoutes::Single(const std::string& kind, const Json::Value& body, Account& account,
                                   bool withItems) {
  const std::string guid = TextOf(body, "guid");
  Json::Value item = account.store.Get(kSyncNotes, kind, guid, withItems);
  if (item.isNull()) return Envelope(kCodeNotFound, "not found", Json::Value());
  return Ok(item);
}

// Keeps two cases apart: an unknown guid gives kCodeNotFound, while a note that exists without
// content gives Ok with null data.
Json::Value BusinessRoutes::Content(const Json::Value& body, Account& account) {
  const std::string guid = TextOf(body, "guid");
  if (account.store.Get(kSyncNotes, "notes", guid, false).isNull())
    return Envelope(kCodeNotFound, "not found", Json::Value());
  if (!account.store.HasContent(guid)) return Ok(Json::Value());
  return Ok(account.store.Content(guid));
}

}  // namespace cloud
}  // namespace standin
