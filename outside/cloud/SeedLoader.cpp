/*
 * Feeds a seed document account by account into the clouds it was given, through their public
 * seeding methods. Within an account the album and calendar parts come first, then the main
 * cloud's config, files and sync elements. Ids the clouds hand out are kept in two maps, so later
 * parts of the seed can refer to earlier ones by their seed ids. The first failure ends the load
 * with a message, and what was seeded before it stays.
 */
#include "outside/cloud/SeedLoader.h"

#include "outside/cloud/CloudJson.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/cloud/SyncStore.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/cloud/calendar/CalendarCloud.h"

#include <Poco/Base64Decoder.h>

#include <chrono>
#include <cstdint>
#include <sstream>

namespace standin {
namespace cloud {

namespace {

const char* const kFileRef = "@file:";
const char* const kFileServiceRef = "@fileService";
const char* const kAlbumRef = "@album:";
const char* const kDaysAgoRef = "@daysAgo:";
constexpr int64_t kMsPerDay = 24LL * 60 * 60 * 1000;

// Returns false so that a caller can set the message and leave in one statement; error may be
// null.
bool Fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return false;
}

bool DecodeBase64(const std::string& text, std::string& out) {
  try {
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    std::ostringstream bytes;
    bytes << decoder.rdbuf();
    out = bytes.str();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

bool SeedLoader::Load(const Json::Value& seed, std::string* error) {
  if (!seed.isObject() || !seed["accounts"].isArray()) return Fail(error, "seed needs an \"accounts\" array");
  for (const auto& account : seed["accounts"])
    if (!LoadAccount(account, error)) return false;
  // The configuration service's document.
  if (seed.isMember("polling")) {
    if (!seed["polling"].isObject()) return Fail(error, "\"polling\" must be an object");
    if (m_cloud) m_cloud->SetPollingDocument(seed["polling"]);
  }
  return true;
}

// Rebuilds objects member by member and replaces whole strings that are references. Needs
// m_fileIds filled, so LoadAccount seeds an account's files before its elements.
Json::Value SeedLoader::Resolve(const Json::Value& value, std::string& bad) const {
  if (value.isString()) {
    const std::string text = value.asString();
    if (text == kFileServiceRef && m_cloud) return m_cloud->FileServiceUrl();
    if (text.compare(0, std::string(kDaysAgoRef).size(), kDaysAgoRef) == 0) {
      const std::string days = text.substr(std::string(kDaysAgoRef).size());
      // Digits only and at most five of them, so std::stoll cannot throw and the product below
      // stays far inside 64 bits.
      if (days.empty() || days.size() > 5 || days.find_first_not_of("0123456789") != std::string::npos) {
        // Later failures do not replace the first one; the caller refuses the element once bad is
        // not empty.
        if (bad.empty()) bad = text;
        return value;
      }
      const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
      // "@daysAgo:2" gives the current time less 2 * 86400000 = 172800000 ms, as a number and not
      // as text.
      return static_cast<Json::Int64>(nowMs - std::stoll(days) * kMsPerDay);
    }
    if (text.compare(0, std::string(kFileRef).size(), kFileRef) == 0) {
      auto it = m_fileIds.find(text.substr(std::string(kFileRef).size()));
      if (it != m_fileIds.end()) return it->second;
    }
    return value;
  }
  if (value.isObject()) {
    Json::Value out(Json::objectValue);
    for (const auto& name : value.getMemberNames()) out[name] = Resolve(value[name], bad);
    return out;
  }
  // Arrays come back as they are too, so a reference inside an array stays text.
  return value;
}

bool SeedLoader::LoadAccount(const Json::Value& account, std::string* error) {
  const std::string openId = TextOf(account, "openId");
  const std::string token = TextOf(account, "token");
  if (openId.empty() || token.empty()) return Fail(error, "an account needs \"openId\" and \"token\"");
  if (m_album) {
    m_album->AddAccount(openId, token, Int64Of(account, "albumSpace", -1));
    if (!LoadAlbum(openId, account, error)) return false;
  } else if (account.isMember("albums") || account.isMember("items")) {
    return Fail(error, "albums and items need the album cloud");
  }
  if (m_calendar) {
    m_calendar->AddAccount(openId, token);
    if (!LoadCalendar(openId, account, error)) return false;
  } else if (account.isMember("calendars") || account.isMember("events")) {
    return Fail(error, "calendars and events need the calendar cloud");
  }
  if (!m_cloud) return true;
  // -1 stands for no given space; AddAccount leaves the account's total alone when the value is
  // negative.
  m_cloud->AddAccount(openId, token, Int64Of(account, "totalSpace", -1));

  // SeedConfig replaces both texts, so when just one of the two members is given the other is
  // stored empty.
  if (account.isMember("config") || account.isMember("homeFunSort")) {
    std::string config;
    std::string sort;
    if (account["config"].isObject()) config = WriteJson(account["config"]);
    if (account["homeFunSort"].isArray()) {
      // The array is stored inside an object under its own name, as {"homeFunSort": [...]}.
      Json::Value wrapped(Json::objectValue);
      wrapped["homeFunSort"] = account["homeFunSort"];
      sort = WriteJson(wrapped);
    }
    m_cloud->SeedConfig(openId, config, sort);
  }

  for (const auto& file : account["files"]) {
    const std::string id = TextOf(file, "id");
    const std::string name = TextOf(file, "name");
    if (id.empty() || name.empty()) return Fail(error, "a file needs \"id\" and \"name\"");
    std::string bytes = TextOf(file, "text");
    // With both "text" and "base64" given, the decoded bytes replace the text.
    if (file.isMember("base64") && !DecodeBase64(TextOf(file, "base64"), bytes))
      return Fail(error, "file " + id + ": base64 does not decode");
    std::string thumb;
    if (file.isMember("thumbBase64") && !DecodeBase64(TextOf(file, "thumbBase64"), thumb))
      return Fail(error, "file " + id + ": thumbBase64 does not decode");
    const int metaType = file["metaType"].isInt() ? file["metaType"].asInt() : 0;
    // Kept for Resolve, which turns "@file:<id>" into this metaId. The map lasts for the whole
    // load, so a later account can name an earlier one's file, and a repeated id points to the
    // latest file.
    m_fileIds[id] = m_cloud->SeedFile(openId, name, bytes, metaType, TextOf(file, "mimeType"), thumb);
  }

  struct Group {
    const char* member;
    int syncType;
  };
  // Four of the kinds share one sync type. SeedElement refuses a kind that KindsOf does not list
  // for its type, so each pair here must agree with that table.
  const Group groups[] = {{"noteBooks", kSyncNotes}, {"notes", kSyncNotes},  {"tags", kSyncNotes},
                          {"resources", kSyncNotes}, {"toDos", kSyncToDos}, {"documents", kSyncDocuments}};
  for (const auto& g : groups) {
    if (!account.isMember(g.member)) continue;
    if (!account[g.member].isArray()) return Fail(error, std::string("\"") + g.member + "\" must be an array");
    for (const auto& element : account[g.member]) {
      // Fresh for each element, since Resolve never clears it.
      std::string bad;
      const Json::Value resolved = Resolve(element, bad);
      if (!bad.empty()) return Fail(error, std::string("an element of \"") + g.member + "\" holds " + bad);
      if (m_cloud->SeedElement(openId, g.syncType, g.member, resolved) < 0)
        return Fail(error, std::string("an element of \"") + g.member + "\" has no \"guid\"");
    }
  }
  return true;
}

bool SeedLoader::LoadCalendar(const std::string& openId, const Json::Value& account, std::string* error) {
  struct Group {
    const char* member;
    int dataClass;
  };
  // Calendars first, so a seed's events follow the calendars they belong to in the change log.
  const Group groups[] = {{"calendars", 10}, {"events", 20}};
  for (const auto& g : groups) {
    if (!account.isMember(g.member)) continue;
    if (!account[g.member].isArray()) return Fail(error, std::string("\"") + g.member + "\" must be an array");
    for (const auto& given : account[g.member]) {
      if (!given.isObject()) return Fail(error, std::string("an element of \"") + g.member + "\" is not an object");
      Json::Value record = given;
      // The group decides the class; a "dataClass" in the seed is overwritten.
      record["dataClass"] = g.dataClass;
      // SeedRecord answers 0 for a record it did not take.
      if (m_calendar->SeedRecord(openId, record) == 0)
        return Fail(error, std::string("an element of \"") + g.member + "\" does not seed");
    }
  }
  return true;
}

bool SeedLoader::LoadAlbum(const std::string& openId, const Json::Value& account, std::string* error) {
  // Both members are checked before anything is seeded, so a malformed "items" leaves no albums
  // behind.
  for (const char* member : {"albums", "items"})
    if (account.isMember(member) && !account[member].isArray())
      return Fail(error, std::string("\"") + member + "\" must be an array");
  // Albums go before items because an item may name one of them by its seed id.
  for (const auto& album : account["albums"]) {
    const std::string seedId = TextOf(album, "folderId");
    const std::string folderId = m_album->SeedAlbum(openId, album);
    if (folderId.empty()) return Fail(error, "an album of " + openId + " does not seed");
    // The id the cloud returns may differ from the seed's, so the pair is kept. An album without a
    // seed id is seeded but cannot be named by "@album:".
    if (!seedId.empty()) m_albumIds[seedId] = folderId;
  }
  for (const auto& given : account["items"]) {
    Json::Value item = given;
    const std::string folder = TextOf(item, "folderId");
    // For an album seeded as "a1", an item's "@album:a1" is looked up as "a1" and replaced by the
    // id SeedAlbum returned. A folderId without the prefix goes to SeedItem unchanged.
    if (folder.compare(0, std::string(kAlbumRef).size(), kAlbumRef) == 0) {
      auto it = m_albumIds.find(folder.substr(std::string(kAlbumRef).size()));
      if (it == m_albumIds.end()) return Fail(error, "item names an unknown album: " + folder);
      item["folderId"] = it->second;
    }
    std::string why;
    if (m_album->SeedItem(openId, item, &why).empty()) return Fail(error, "an item of " + openId + ": " + why);
  }
  return true;
}

}  // namespace cloud
}  // namespace standin
