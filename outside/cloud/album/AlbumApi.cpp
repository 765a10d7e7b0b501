/*
 * Answers the album cloud's JSON calls against the account that the caller passes in. Handle picks
 * a handler by path; edits of an existing item or album compare the client's version first, change
 * the entry and then call TouchItem or TouchAlbum, and the change feeds page through the logs by
 * version. An upload goes from PreUpload, which parks a PendingUpload, to a confirm call that
 * finishes it. Bulk edits are only recorded by StartJob; RunJob carries them out from within
 * Progress, so they take effect only when the client polls. Refusals are returned as envelopes,
 * not thrown.
 */
#include "outside/cloud/album/AlbumApi.h"

#include "outside/cloud/CloudJson.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace standin {
namespace cloud {

namespace {

// Upper bound of "length" in both change feeds; a longer page is refused, not cut.
constexpr int kMaxPageLength = 1000;
constexpr int kFolderRemoved = 1;
// Also the length of the random ids made here for items, uploads and jobs.
constexpr std::size_t kMd5HexLength = 32;

Json::Value Refuse(int code, const std::string& msg) { return Envelope(code, msg, Json::Value()); }

bool IsMd5Hex(const std::string& text) {
  // The length is checked first, so an empty text does not pass all_of. The lambda takes unsigned
  // char because isxdigit is undefined for negative values.
  if (text.size() != kMd5HexLength) return false;
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// A non-negative number of the body, or -1.
int64_t SetNumber(const Json::Value& body, const char* key) {
  // Missing and negative numbers both come out as -1, which callers read as "leave the field
  // alone"; 0 is a real value and gets set.
  const int64_t v = Int64Of(body, key, -1);
  return v >= 0 ? v : -1;
}

// Copies what an edit sets: texts that are not empty, numbers of 0 or more.
void ApplyItemFields(const Json::Value& body, Json::Value& meta) {
  for (const char* text : {"clientPath", "clientPathAlias", "clientBucketDisplayName", "thumbnail", "folderId", "groupId"})
    if (!TextOf(body, text).empty()) meta[text] = TextOf(body, text);
  // The name arrives as "newFileName" but is kept as "fileName", the field that SameAnnounced
  // compares.
  if (!TextOf(body, "newFileName").empty()) meta["fileName"] = TextOf(body, "newFileName");
  for (const char* number : {"orientation", "classification", "clientPathMode", "groupType", "indexInGroup"})
    if (SetNumber(body, number) >= 0) meta[number] = static_cast<int>(SetNumber(body, number));
  // Handled apart from the numbers above because it is kept in 64 bits, while those are narrowed
  // to int.
  if (SetNumber(body, "clientBucketId") >= 0)
    meta["clientBucketId"] = static_cast<Json::Int64>(SetNumber(body, "clientBucketId"));
}

}  // namespace

// Works on a copy, so the scripted changes reach the reply and never the stored item. An item's
// version is sent as stored, and as text only when versionsOtherType is set.
Json::Value ItemOut(const AlbumItem& item, const CloudFault& fault, const std::string& domainUrl) {
  Json::Value out = item.meta;
  out["domainUrl"] = domainUrl;
  if (fault.upperDigests) out["storage"]["singleFilePartCheckSum"] = Upper(item.md5);
  if (fault.versionsOtherType) out["version"] = std::to_string(item.meta["version"].asInt64());
  return out;
}

// The reverse of ItemOut: an album's version is normally text, and versionsOtherType leaves it as
// stored.
Json::Value AlbumOut(const Json::Value& album, const CloudFault& fault) {
  Json::Value out = album;
  if (!fault.versionsOtherType) out["version"] = std::to_string(album["version"].asInt64());
  return out;
}

// Returns null when the edit may go on and a ready refusal otherwise, so callers test isNull. A
// version must be readable even with staleCheck off. With it on, only an exact match passes:
// against a current 7, both 6 and 8 are refused.
Json::Value AlbumApi::StaleCheck(const Json::Value& given, int64_t current) const {
  int64_t version = -1;
  if (!ReadVersion(given, version)) return Refuse(kCodeBadRequest, "version missing");
  if (m_model.staleCheck && version != current)
    return Refuse(kAlbumStaleVersion, "version " + std::to_string(version) + " is not the cloud's " +
                                          std::to_string(current));
  return Json::Value();
}

Json::Value AlbumApi::Handle(const std::string& path, const Json::Value& body, AlbumAccount& account,
                             const CloudFault& fault) {
  namespace p = albumpaths;
  // The handlers index the body by name, which jsoncpp allows only on an object or null, so other
  // bodies stop here.
  if (!body.isObject()) return Refuse(kCodeBadRequest, "body is not a JSON object");
  if (path == p::kChanges) return Changes(body, account, fault);
  if (path == p::kFolderChanges) return FolderChanges(body, account, fault);
  if (path == p::kStsToken) return StsToken(account);
  if (path == p::kPreUpload) return PreUpload(body, account);
  if (path == p::kConfirmUpload) return ConfirmUpload(body, account);
  if (path == p::kConfirmRangeUpload) return ConfirmRangeUpload(body, account);
  if (path == p::kAbortUpload) return AbortUpload(body, account);
  // Four paths share EditItem, which treats the last of them as its else branch; a path added here
  // needs a branch there.
  if (path == p::kUpdate || path == p::kMoveToTrash || path == p::kRestoreFromTrash || path == p::kRemovePermanent)
    return EditItem(path, body, account);
  if (path == p::kCreateFolder) return CreateFolder(body, account);
  if (path == p::kSyncRenameFolder) return SyncRename(body, account);
  if (path == p::kSyncRemoveFolder) return SyncRemove(body, account);
  if (path == p::kMoveMetas || path == p::kRemoveMetas || path == p::kRestoreMetas || path == p::kRenameFolder ||
      path == p::kRemoveFolders)
    return StartJob(path, body, account, fault);
  if (path == p::kProgress) return Progress(body, account);
  if (path == p::kSetIndex) {
    if (!body["index"].isInt64()) return Refuse(kCodeBadRequest, "index missing");
    // Takes the given index even when it is lower than the stored one, unlike CreateFolder, which
    // only raises it.
    account.index = body["index"].asInt64();
    return Ok();
  }
  if (path == p::kGetIndex) {
    Json::Value data(Json::objectValue);
    data["index"] = static_cast<Json::Int64>(account.index);
    return Ok(data);
  }
  if (path == p::kGetCfg) {
    Json::Value data(Json::objectValue);
    data["serverTime"] = static_cast<Json::Int64>(m_model.ServerTime());
    data["cleanCycle"] = m_model.cleanCycle;
    return Ok(data);
  }
  if (path == p::kStorageDetail) {
    Json::Value data(Json::objectValue);
    data["totalSize"] = static_cast<Json::Int64>(account.totalSpace);
    data["usedSize"] = static_cast<Json::Int64>(account.UsedSpace());
    data["showPkg"] = body["showPkg"].isBool() && body["showPkg"].asBool();
    return Ok(data);
  }
  return Refuse(kCodeNotFound, "no such path");
}

// ---------------------------------------------------------------------------------------------
// Change feeds

Json::Value AlbumApi::Changes(const Json::Value& body, AlbumAccount& account, const CloudFault& fault) {
  int64_t asked = -1;
  const int64_t length = Int64Of(body, "length", -1);
  // Version 0 is allowed, and length must be 1 to 1000. Since length is bounded here, the cast to
  // int for Page below loses nothing.
  if (!ReadVersion(body["version"], asked) || asked < 0 || length < 1 || length > kMaxPageLength)
    return Refuse(kCodeBadRequest, "version and length required");
  const bool withRemoved = TextOf(body, "forceContainRemoved") == "true";
  // The filter that Page applies to each id. Both removed states are hidden unless the client sent
  // "forceContainRemoved" as "true"; trashed items are not filtered out.
  auto listed = [&account, withRemoved](const std::string& id) {
    const int status = account.items.at(id).meta["status"].asInt();
    return withRemoved || (status != kItemRemoved && status != kItemRemovedToo);
  };
  int64_t preVersion = 0;
  bool hasMore = false;
  std::vector<std::string> ids = account.itemLog.Page(asked, static_cast<int>(length), listed, preVersion, hasMore);
  // Scripted repeat: the item logged at exactly the asked version is put in front of the page, so
  // the client sees an id again that it already had.
  auto again = account.itemLog.byVersion.find(asked);
  if (fault.repeatLastId && again != account.itemLog.byVersion.end()) ids.insert(ids.begin(), again->second);
  // Has to follow Page, which fills both variables. Handing back the asked version with more
  // announced makes a client that follows preVersion ask for the same page again.
  if (fault.hasMoreStuck) {
    hasMore = true;
    preVersion = asked;
  }
  Json::Value list(Json::arrayValue);
  for (const auto& id : ids) list.append(ItemOut(account.items.at(id), fault, m_model.StorageUrl()));
  Json::Value data(Json::objectValue);
  data["serverTime"] = static_cast<Json::Int64>(m_model.ServerTime());
  data["hasMore"] = hasMore;
  // Here a number is the normal form and text the scripted one; FolderChanges has it the other way
  // round.
  data["preVersion"] = fault.versionsOtherType ? Json::Value(std::to_string(preVersion))
                                               : Json::Value(static_cast<Json::Int64>(preVersion));
  data["metaList"] = list;
  return Ok(data);
}

Json::Value AlbumApi::FolderChanges(const Json::Value& body, AlbumAccount& account, const CloudFault& fault) {
  int64_t asked = -1;
  const int64_t length = Int64Of(body, "length", -1);
  if (!ReadVersion(body["version"], asked) || asked < 0 || length < 1 || length > kMaxPageLength)
    return Refuse(kCodeBadRequest, "version and length required");
  int64_t preVersion = 0;
  bool hasMore = false;
  // The filter accepts each id, so removed albums are listed too and the client learns of the
  // removal from their "status".
  std::vector<std::string> ids =
      account.albumLog.Page(asked, static_cast<int>(length), [](const std::string&) { return true; }, preVersion, hasMore);
  auto again = account.albumLog.byVersion.find(asked);
  if (fault.repeatLastId && again != account.albumLog.byVersion.end()) ids.insert(ids.begin(), again->second);
  if (fault.hasMoreStuck) {
    hasMore = true;
    preVersion = asked;
  }
  Json::Value list(Json::arrayValue);
  for (const auto& id : ids) list.append(AlbumOut(account.albums.at(id), fault));
  Json::Value data(Json::objectValue);
  data["hasMore"] = hasMore;
  data["preVersion"] = fault.versionsOtherType ? Json::Value(static_cast<Json::Int64>(preVersion))
                                               : Json::Value(std::to_string(preVersion));
  data["folderList"] = list;
  return Ok(data);
}

// ---------------------------------------------------------------------------------------------
// STS token and uploads

Json::Value AlbumApi::StsToken(AlbumAccount& account) {
  Json::Value data(Json::objectValue);
  data["stsToken"] = m_model.tokens.Issue(account.openId, kTokenAlbum, m_model.stsLifetimeMs);
  data["stsDuration"] = static_cast<Json::Int64>(m_model.stsLifetimeMs);
  data["stsRemaining"] = static_cast<Json::Int64>(m_model.stsLifetimeMs);
  return Ok(data);
}

// A live item of these bytes announced under the same clientPath and fileName.
static const AlbumItem* SameAnnounced(const AlbumAccount& account, const Json::Value& body, const std::string& checkSum,
                                      int64_t fileSize) {
  // Content alone is not enough: the same bytes under another name or path are a different
  // picture, which PreUpload then adds as an item sharing the file. Items that are not in the
  // album state are passed over.
  for (const auto& kv : account.items) {
    const AlbumItem& item = kv.second;
    if (item.md5 == checkSum && item.size == fileSize && item.meta["status"].asInt() == kItemInAlbum &&
        TextOf(item.meta, "fileName") == TextOf(body, "fileName") &&
        TextOf(item.meta, "clientPath") == TextOf(body, "clientPath"))
      return &item;
  }
  return nullptr;
}

// Has three outcomes after the checks: the picture is already an item and that item is returned,
// the bytes are known and a new item is made at once, or an upload is opened. Only the last sets
// "needUpload" and leaves something to confirm.
Json::Value AlbumApi::PreUpload(const Json::Value& body, AlbumAccount& account) {
  const std::string fileName = TextOf(body, "fileName");
  const int64_t fileSize = Int64Of(body, "fileSize", -1);
  // Brought to lower case before it is compared with stored digests, so the client may send either
  // case.
  const std::string checkSum = Lower(TextOf(body, "checkSum"));
  if (fileName.empty() || fileSize < 0 || !IsMd5Hex(checkSum))
    return Refuse(kCodeBadRequest, "fileName, fileSize and checkSum required");
  // A file that exactly fills the space still fits: with 60 of 100 used, 40 more are accepted and
  // 41 refused.
  if (account.UsedSpace() + fileSize > account.totalSpace) {
    Json::Value data(Json::objectValue);
    data["spaceNotEnough"] = true;
    return Envelope(kCodeCloudFull, "space not enough", data);
  }
  Json::Value data(Json::objectValue);
  data["spaceNotEnough"] = false;
  data["uploadUrl"] = m_model.StorageUrl();
  const AlbumItem* known = account.FindContent(checkSum, fileSize);
  // The same picture announced again (its earlier upload finished unseen by the client): that item.
  const AlbumItem* same = SameAnnounced(account, body, checkSum, fileSize);
  if (same) {
    data["needUpload"] = false;
    data["needCreateThumb"] = false;
    data["uploaded"] = true;
    data["metaId"] = same->meta["metaId"];
    data["needAsPart"] = false;
    data["partSize"] = static_cast<Json::Int64>(m_model.partSize);
    data["mediaMeta"] = ItemOut(*same, CloudFault(), m_model.StorageUrl());
    return Ok(data);
  }
  if (known) {
    // The cloud holds the bytes: the new item shares them at once.
    AlbumItem item;
    item.meta = body;
    item.meta["metaId"] = RandomHex(kMd5HexLength);
    item.file = known->file;
    // The file is the one that another item already points at, so this item is marked as not
    // owning it.
    item.ownFile = false;
    item.size = known->size;
    item.md5 = known->md5;
    // Copied out before the move below, after which item must not be read; the reply therefore
    // takes the item from the account.
    const std::string metaId = item.meta["metaId"].asString();
    m_model.PutItem(account, std::move(item));
    data["needUpload"] = false;
    data["needCreateThumb"] = false;
    data["uploaded"] = true;
    data["metaId"] = metaId;
    data["needAsPart"] = false;
    data["partSize"] = static_cast<Json::Int64>(m_model.partSize);
    data["mediaMeta"] = ItemOut(account.items.at(metaId), CloudFault(), m_model.StorageUrl());
    return Ok(data);
  }

  PendingUpload upload;
  upload.metaId = RandomHex(kMd5HexLength);
  upload.openId = account.openId;
  upload.announced = body;
  upload.fileSize = fileSize;
  upload.checkSum = checkSum;
  // The upload keeps its own part size, so a later change of the model's value does not alter the
  // part count of an upload already announced.
  upload.partSize = m_model.partSize;
  // Rounds up: with parts of 4 bytes, 10 bytes give (10 + 3) / 4 = 3 parts and 8 bytes give 11 / 4
  // = 2. An empty file still counts as one part, since a count of 0 would look complete with
  // nothing stored. The part size must be above 0.
  upload.partsCount = fileSize > 0 ? static_cast<int>((fileSize + upload.partSize - 1) / upload.partSize) : 1;
  upload.file = m_model.NewSpoolFile();

  Json::Value meta = ItemDefaults();
  // Only fields that the defaults know are taken from the client. The assignments after this loop
  // overwrite the ones the cloud decides, such as "metaId" and "status", so they must stay below
  // it.
  for (const auto& name : body.getMemberNames())
    if (meta.isMember(name)) meta[name] = body[name];
  meta["metaId"] = upload.metaId;
  meta["status"] = 1;
  meta["userId"] = account.openId;
  meta["id"] = static_cast<Json::Int64>(m_model.spoolSerial);
  meta["creator"] = account.openId;
  meta["modifier"] = account.openId;
  meta["hidden"] = false;
  meta["delete"] = false;
  Json::Value storage(Json::objectValue);
  storage["storeUnitId"] = "standin";
  storage["totalSize"] = static_cast<Json::Int64>(fileSize);
  storage["partsCount"] = upload.partsCount;
  storage["partSize"] = static_cast<Json::Int64>(upload.partSize);
  storage["singleFilePartCheckSum"] = checkSum;
  storage["checkSumVersion"] = TextOf(body, "checkSumVersion", "1");
  storage["storeType"] = 0;
  storage["delete"] = false;
  meta["storage"] = storage;
  Json::Value sts(Json::objectValue);
  sts["stsToken"] = m_model.tokens.Issue(account.openId, kTokenAlbum, m_model.stsLifetimeMs);
  sts["akid"] = "standin";
  sts["aksec"] = "";
  // A point in time, unlike the durations that StsToken returns.
  sts["dueToMills"] = static_cast<Json::Int64>(NowMs() + m_model.stsLifetimeMs);
  sts["cache"] = false;
  Json::Value direct(Json::objectValue);
  direct["operator"] = 0;
  direct["stsTokenInfo"] = sts;
  direct["endpoint"] = m_model.StorageUrl();
  direct["bucket"] = "album";
  direct["encryptMode"] = 0;
  direct["encryptWord"] = "";
  direct["encryptCbcVector"] = "";
  direct["thumbRootPath"] = "thumb";
  direct["fileRootPath"] = "file";
  direct["callbackUrl"] = "";
  Json::Value extend(Json::objectValue);
  extend["e"] = "";
  extend["k"] = "";
  extend["m"] = "";
  direct["extendMap"] = extend;
  meta["directCfg"] = direct;

  data["needUpload"] = true;
  data["needCreateThumb"] = m_model.thumbNeeded;
  data["uploaded"] = false;
  data["metaId"] = upload.metaId;
  data["needAsPart"] = upload.partsCount >= 2;
  data["partSize"] = static_cast<Json::Int64>(upload.partSize);
  data["mediaMeta"] = meta;
  // Parked under its metaId, where the confirm and abort calls look for it. It is not among the
  // account's items yet, so the change feed does not show it.
  account.uploads[upload.metaId] = upload;
  return Ok(data);
}

// May be repeated: once the item exists, a further confirm returns its version and changes
// nothing. Version 0 in the reply means that no item was made yet.
Json::Value AlbumApi::ConfirmUpload(const Json::Value& body, AlbumAccount& account) {
  const std::string metaId = TextOf(body, "metaId");
  auto done = account.items.find(metaId);
  Json::Value data(Json::objectValue);
  if (done != account.items.end()) {
    data["version"] = static_cast<Json::Int64>(done->second.meta["version"].asInt64());
    return Ok(data);
  }
  auto it = account.uploads.find(metaId);
  if (it == account.uploads.end()) return Refuse(kCodeNothingToConfirm, "nothing to confirm");
  PendingUpload& upload = it->second;
  // A thumbnail confirm only checks that one was stored; the upload stays open for the confirm of
  // the file itself.
  if (body["thumbnail"].isBool() && body["thumbnail"].asBool()) {
    if (upload.thumb.empty()) return Refuse(kCodeNothingToConfirm, "no thumbnail stored");
    data["version"] = static_cast<Json::Int64>(0);
    return Ok(data);
  }
  // Either the file came whole or the number of distinct parts has reached the announced count.
  const bool complete = upload.wholeStored || static_cast<int>(upload.parts.size()) == upload.partsCount;
  if (!complete) {
    // A part confirmed on its own: the rest of the parts still follow.
    data["version"] = static_cast<Json::Int64>(0);
    return Ok(data);
  }
  // Taken from the bytes in the spool file, not from the checksum the client announced.
  const std::string md5 = FileMd5(upload.file);
  data["version"] = static_cast<Json::Int64>(m_model.FinishUpload(account, upload.metaId, md5));
  return Ok(data);
}

// The strict way to finish an upload in parts: the count, then each part's digest, then the digest
// of the joined file must agree. A refusal leaves the upload parked, so the client can try again.
// Like ConfirmUpload, it answers a repeat with the version of the finished item.
Json::Value AlbumApi::ConfirmRangeUpload(const Json::Value& body, AlbumAccount& account) {
  const std::string metaId = TextOf(body, "metaId");
  auto done = account.items.find(metaId);
  Json::Value data(Json::objectValue);
  if (done != account.items.end()) {
    data["currentVersion"] = static_cast<Json::Int64>(done->second.meta["version"].asInt64());
    return Ok(data);
  }
  auto it = account.uploads.find(metaId);
  if (it == account.uploads.end()) return Refuse(kCodeNothingToConfirm, "nothing to confirm");
  PendingUpload& upload = it->second;
  if (static_cast<int>(upload.parts.size()) != upload.partsCount)
    return Refuse(kCodeNothingToConfirm, "parts missing: " + std::to_string(upload.parts.size()) + " of " +
                                             std::to_string(upload.partsCount));
  const Json::Value& list = body["checkSumList"];
  // Checked before the loop so that each index it uses exists in the list.
  if (!list.isArray() || static_cast<int>(list.size()) != upload.partsCount)
    return Refuse(kCodeDigestMismatch, "checkSumList does not list every part");
  // Parts count from 0. Only the client's text is lowered, so the stored part digests have to be
  // in lower case already.
  for (int i = 0; i < upload.partsCount; ++i)
    if (!list[i].isString() || Lower(list[i].asString()) != upload.parts[i])
      return Refuse(kCodeDigestMismatch, "checkSumList differs at part " + std::to_string(i));
  const std::string md5 = FileMd5(upload.file);
  if (Lower(TextOf(body, "singlePartCheckSum")) != md5) return Refuse(kCodeDigestMismatch, "file checksum differs");
  data["currentVersion"] = static_cast<Json::Int64>(m_model.FinishUpload(account, upload.metaId, md5));
  return Ok(data);
}

Json::Value AlbumApi::AbortUpload(const Json::Value& body, AlbumAccount& account) {
  const std::string metaId = TextOf(body, "metaId");
  auto it = account.uploads.find(metaId);
  if (it == account.uploads.end()) return Refuse(kCodeNotFound, "no upload of this metaId");
  // The path is part of the entry, so the file is deleted before the entry goes. The result is
  // ignored: a spool file that is already gone does not stop the abort.
  std::remove(it->second.file.c_str());
  account.uploads.erase(it);
  Json::Value data(Json::objectValue);
  data["detailMap"][metaId] = "SYNC_ABORT";
  return Ok(data);
}

// ---------------------------------------------------------------------------------------------
// Item edits

Json::Value AlbumApi::EditItem(const std::string& path, const Json::Value& body, AlbumAccount& account) {
  namespace p = albumpaths;
  auto it = account.items.find(TextOf(body, "metaId"));
  if (it == account.items.end()) return Refuse(kCodeNotFound, "no such metaId");
  AlbumItem& item = it->second;
  // Comes before the first change, so an edit made against an outdated version leaves the item as
  // it was.
  Json::Value refused = StaleCheck(body["version"], item.meta["version"].asInt64());
  if (!refused.isNull()) return refused;
  if (path == p::kUpdate) {
    ApplyItemFields(body, item.meta);
  } else if (path == p::kMoveToTrash) {
    const int64_t to = Int64Of(body, "removeStatus", -1);
    // Tested before the fields are applied, so a refused move to the trash changes nothing either.
    if (to != 3 && to != kItemTrashed) return Refuse(kCodeBadRequest, "removeStatus must be 3 or 4");
    ApplyItemFields(body, item.meta);
    item.meta["status"] = static_cast<int>(to);
  } else if (path == p::kRestoreFromTrash) {
    item.meta["status"] = kItemInAlbum;
  } else {
    // The item is kept and only marked, so that the change feed can report the removal to clients
    // that ask for removed items.
    item.meta["status"] = kItemRemoved;
  }
  // Follows the change and precedes the reply, so "currentCloudMeta" shows the item as it stands
  // after the touch.
  m_model.TouchItem(account, item);
  Json::Value data(Json::objectValue);
  data["currentCloudMeta"] = ItemOut(item, CloudFault(), m_model.StorageUrl());
  return Ok(data);
}

// ---------------------------------------------------------------------------------------------
// Albums

Json::Value AlbumApi::CreateFolder(const Json::Value& body, AlbumAccount& account) {
  if (TextOf(body, "folderName").empty()) return Refuse(kCodeBadRequest, "folderName required");
  Json::Value fields = body;
  fields.removeMember("folderId");  // the cloud names its albums
  Json::Value album = m_model.NewAlbum(account, fields);
  // The stored index only grows here: with 5 stored, a body with 3 leaves 5 and one with 8 makes
  // it 8.
  if (body["index"].isInt64()) account.index = std::max(account.index, body["index"].asInt64());
  Json::Value data(Json::objectValue);
  data["folderId"] = album["folderId"];
  data["version"] = std::to_string(album["version"].asInt64());
  return Ok(data);
}

// Takes effect at once, while the rename by job waits for Progress. Empty or missing fields keep
// their old values, and the album is touched even if none was given.
Json::Value AlbumApi::SyncRename(const Json::Value& body, AlbumAccount& account) {
  auto it = account.albums.find(TextOf(body, "folderId"));
  if (it == account.albums.end()) return Refuse(kCodeNotFound, "no such folderId");
  Json::Value refused = StaleCheck(body["version"], it->second["version"].asInt64());
  if (!refused.isNull()) return refused;
  if (!TextOf(body, "folderName").empty()) it->second["folderName"] = TextOf(body, "folderName");
  if (!TextOf(body, "clientPath").empty()) it->second["clientPath"] = TextOf(body, "clientPath");
  if (SetNumber(body, "clientBucketId") >= 0)
    it->second["clientBucketId"] = static_cast<Json::Int64>(SetNumber(body, "clientBucketId"));
  m_model.TouchAlbum(account, it->second);
  return Ok();
}

Json::Value AlbumApi::SyncRemove(const Json::Value& body, AlbumAccount& account) {
  auto it = account.albums.find(TextOf(body, "folderId"));
  if (it == account.albums.end()) return Refuse(kCodeNotFound, "no such folderId");
  Json::Value refused = StaleCheck(body["version"], it->second["version"].asInt64());
  if (!refused.isNull()) return refused;
  // The album stays in the map with this status, because FolderChanges looks up each logged id
  // with at(), which would throw for an erased one.
  it->second["status"] = kFolderRemoved;
  m_model.TouchAlbum(account, it->second);
  return Ok();
}

// ---------------------------------------------------------------------------------------------
// Jobs

Json::Value AlbumApi::StartJob(const std::string& path, const Json::Value& body, AlbumAccount& account,
                               const CloudFault& fault) {
  namespace p = albumpaths;
  const char* list = path == p::kMoveMetas ? "sourceMetaIdList" : path == p::kRemoveFolders ? "folderIds" : "metaIds";
  if (path == p::kRenameFolder) {
    if (!account.albums.count(TextOf(body, "folderId"))) return Refuse(kCodeNotFound, "no such folderId");
  } else if (body.isMember(list) && !body[list].isArray()) {
    return Refuse(kCodeBadRequest, std::string(list) + " must be an array");
  }
  if (path == p::kMoveMetas && !account.albums.count(TextOf(body, "destFolderId")))
    return Refuse(kCodeNotFound, "no such destFolderId");
  AlbumJob job;
  job.openId = account.openId;
  job.path = path;
  job.body = body;
  // A scripted value of 0 or more replaces the model's, so 0 makes the job finish on the first
  // poll, and a negative one means not scripted.
  job.pollsLeft = fault.jobPolls >= 0 ? fault.jobPolls : m_model.jobPolls;
  job.waitMs = fault.jobWaitMs >= 0 ? fault.jobWaitMs : m_model.jobWaitMs;
  std::string taskId;
  do {
    taskId = RandomHex(kMd5HexLength);
  } while (m_model.jobs.count(taskId));
  m_model.jobs[taskId] = job;
  return Ok(Json::Value(taskId));
}

// Unknown ids and outdated versions are skipped without an error, so a client finds out what
// failed by comparing "sucList" with what it sent. Progress must call this only once per job, as
// it would otherwise apply the edits again.
void AlbumApi::RunJob(AlbumJob& job, AlbumAccount& account) {
  namespace p = albumpaths;
  const Json::Value& body = job.body;
  // Called after the touch, so the version it notes is the one the entry has after the edit.
  auto done = [&job](const std::string& id, int64_t version, bool folder) {
    Json::Value entry(Json::objectValue);
    entry[folder ? "folderId" : "metaId"] = id;
    if (folder) entry["metaId"] = id;  // progress readers take "metaId" whatever the job
    entry["version"] = std::to_string(version);
    job.sucList.append(entry);
  };
  if (job.path == p::kRenameFolder) {
    auto it = account.albums.find(TextOf(body, "folderId"));
    if (it != account.albums.end() && StaleCheck(body["version"], it->second["version"].asInt64()).isNull()) {
      if (!TextOf(body, "folderName").empty()) it->second["folderName"] = TextOf(body, "folderName");
      if (!TextOf(body, "clientPath").empty()) it->second["clientPath"] = TextOf(body, "clientPath");
      m_model.TouchAlbum(account, it->second);
      done(it->first, it->second["version"].asInt64(), true);
    }
    return;
  }
  if (job.path == p::kRemoveFolders) {
    for (const auto& entry : body["folderIds"]) {
      auto it = account.albums.find(TextOf(entry, "folderId"));
      if (it == account.albums.end() || !StaleCheck(entry["version"], it->second["version"].asInt64()).isNull())
        continue;
      it->second["status"] = kFolderRemoved;
      m_model.TouchAlbum(account, it->second);
      done(it->first, it->second["version"].asInt64(), true);
    }
    return;
  }
  const bool move = job.path == p::kMoveMetas;
  const char* list = move ? "sourceMetaIdList" : "metaIds";
  // The default serves the restore job; a remove job replaces it, and a move does not use it.
  // "forever" must be 1 to remove for good, any other value only trashes.
  int status = kItemInAlbum;
  if (job.path == p::kRemoveMetas) status = Int64Of(body, "forever", 0) == 1 ? kItemRemoved : kItemTrashed;
  for (const auto& entry : body[list]) {
    auto it = account.items.find(TextOf(entry, "metaId"));
    if (it == account.items.end() || !StaleCheck(entry["version"], it->second.meta["version"].asInt64()).isNull())
      continue;
    // A move changes the folder and leaves the status alone, so a trashed item that is moved stays
    // trashed.
    if (move)
      it->second.meta["folderId"] = TextOf(body, "destFolderId");
    else
      it->second.meta["status"] = status;
    m_model.TouchItem(account, it->second);
    done(it->first, it->second.meta["version"].asInt64(), false);
  }
}

Json::Value AlbumApi::Progress(const Json::Value& body, AlbumAccount& account) {
  auto it = m_model.jobs.find(TextOf(body, "taskId"));
  // A task of another account is answered like an unknown one, so the reply does not reveal that
  // it exists.
  if (it == m_model.jobs.end() || it->second.openId != account.openId) return Refuse(kCodeNotFound, "no such taskId");
  AlbumJob& job = it->second;
  Json::Value data(Json::objectValue);
  // With pollsLeft 2, the first two polls answer unfinished and the third runs the job and reports
  // it finished. Only polls count; "suggestWaitMill" is advice to the client, and the time that
  // passes is not measured.
  if (!job.done && job.pollsLeft > 0) {
    --job.pollsLeft;
    data["finish"] = false;
    data["suggestWaitMill"] = static_cast<Json::Int64>(job.waitMs);
    return Ok(data);
  }
  // The job stays in the table with its result, so later polls return the same "sucList" without
  // editing again.
  if (!job.done) {
    RunJob(job, account);
    job.done = true;
  }
  data["finish"] = true;
  data["suggestWaitMill"] = static_cast<Json::Int64>(0);
  data["data"]["sucList"] = job.sucList;
  return Ok(data);
}

}  // namespace cloud
}  // namespace standin
