/*
 * Names the endpoint paths of the album service and declares the class that turns a parsed request
 * body into a reply value. Callers enter through Handle with a path, a body, an account they have
 * already looked up, and a fault. The private methods, one for an endpoint or a group of them,
 * work on that account and the shared AlbumModel. Neither login checks nor HTTP status are handled
 * here, since Handle receives no headers and returns only JSON. ItemOut and AlbumOut stand outside
 * the class so that code reading the model directly can produce records too.
 */
#pragma once
// The album API: JSON POSTs under "/talbum/api/suite/pc/", answered with {"code","msg","data"}.
#include <json/json.h>

#include <string>

#include "outside/cloud/FaultTable.h"
#include "outside/cloud/album/AlbumModel.h"

namespace standin {
namespace cloud {

namespace albumpaths {
// The two prefixes decide which requests belong to the album cloud, and the storage one also picks
// the branch taken in AlbumCloud::Impl::Run. The closing slash counts: "/talbumx/a" does not match
// "/talbum/".
constexpr const char* kApiPrefix = "/talbum/";
constexpr const char* kStoragePrefix = "/astore/";
constexpr const char* kChanges = "/talbum/api/suite/pc/meta/changes.do";
constexpr const char* kStsToken = "/talbum/api/suite/pc/meta/getStsToken.do";
constexpr const char* kPreUpload = "/talbum/api/suite/pc/meta/preUpload.do";
constexpr const char* kConfirmUpload = "/talbum/api/suite/pc/meta/confirmUpload.do";
constexpr const char* kConfirmRangeUpload = "/talbum/api/suite/pc/meta/confirmRangeUpload.do";
constexpr const char* kAbortUpload = "/talbum/api/suite/pc/meta/abortUpload.do";
constexpr const char* kUpdate = "/talbum/api/suite/pc/meta/update.do";
constexpr const char* kMoveToTrash = "/talbum/api/suite/pc/meta/moveToTrash.do";
constexpr const char* kRestoreFromTrash = "/talbum/api/suite/pc/meta/restoreFromTrash.do";
constexpr const char* kRemovePermanent = "/talbum/api/suite/pc/meta/removePermanent.do";
constexpr const char* kStorageDetail = "/talbum/api/suite/pc/storage/storageDetailNew.do";
constexpr const char* kMoveMetas = "/talbum/api/suite/pc/meta/moveMetas.do";
constexpr const char* kRemoveMetas = "/talbum/api/suite/pc/meta/removeMetas.do";
constexpr const char* kRestoreMetas = "/talbum/api/suite/pc/meta/restoreMetas.do";
constexpr const char* kProgress = "/talbum/api/suite/pc/meta/progress.do";
constexpr const char* kFolderChanges = "/talbum/api/suite/pc/folder/folderChanges.do";
constexpr const char* kCreateFolder = "/talbum/api/suite/pc/folder/createFolder.do";
constexpr const char* kRenameFolder = "/talbum/api/suite/pc/folder/renameFolder.do";
constexpr const char* kRemoveFolders = "/talbum/api/suite/pc/folder/removeFolders.do";
constexpr const char* kSyncRenameFolder = "/talbum/api/suite/pc/folder/syncRenameFolder.do";
constexpr const char* kSyncRemoveFolder = "/talbum/api/suite/pc/folder/syncRemoveFolder.do";
constexpr const char* kSetIndex = "/talbum/api/suite/pc/folder/refresh/index.do";
constexpr const char* kGetIndex = "/talbum/api/suite/pc/folder/index.do";
constexpr const char* kGetCfg = "/talbum/api/suite/pc/system/getCfg.do";
}  // namespace albumpaths

class AlbumApi {
 public:
  // Keeps a reference and takes no ownership, so the model must be constructed before this object
  // and outlive it. AlbumCloud::Impl ensures this by declaring its model first.
  explicit AlbumApi(AlbumModel& model) : m_model(model) {}

  // One request of a signed-in account; the caller holds the model lock.
  Json::Value Handle(const std::string& path, const Json::Value& body, AlbumAccount& account, const CloudFault& fault);

 private:
  Json::Value Changes(const Json::Value& body, AlbumAccount& account, const CloudFault& fault);
  Json::Value FolderChanges(const Json::Value& body, AlbumAccount& account, const CloudFault& fault);
  // Takes neither body nor fault, so nothing in the request's JSON can influence the token reply.
  Json::Value StsToken(AlbumAccount& account);
  Json::Value PreUpload(const Json::Value& body, AlbumAccount& account);
  Json::Value ConfirmUpload(const Json::Value& body, AlbumAccount& account);
  Json::Value ConfirmRangeUpload(const Json::Value& body, AlbumAccount& account);
  Json::Value AbortUpload(const Json::Value& body, AlbumAccount& account);
  // update, moveToTrash, restoreFromTrash and removePermanent.
  Json::Value EditItem(const std::string& path, const Json::Value& body, AlbumAccount& account);
  Json::Value CreateFolder(const Json::Value& body, AlbumAccount& account);
  Json::Value SyncRename(const Json::Value& body, AlbumAccount& account);
  Json::Value SyncRemove(const Json::Value& body, AlbumAccount& account);
  Json::Value StartJob(const std::string& path, const Json::Value& body, AlbumAccount& account,
                       const CloudFault& fault);
  Json::Value Progress(const Json::Value& body, AlbumAccount& account);
  // Returns nothing, so any outcome has to be left in the job or the account, both passed by
  // reference.
  void RunJob(AlbumJob& job, AlbumAccount& account);

  // The version check of an edit: empty when it passes, else the refusal envelope.
  Json::Value StaleCheck(const Json::Value& given, int64_t current) const;

  AlbumModel& m_model;
};

// The item and album records as the feeds write them.
// domainUrl is the storage server's address as the clients reach it now.
Json::Value ItemOut(const AlbumItem& item, const CloudFault& fault, const std::string& domainUrl);
// Needs no storage address, unlike ItemOut. A caller that wants the record without a scripted
// fault passes a default-constructed CloudFault, as AlbumCloud::Album does.
Json::Value AlbumOut(const Json::Value& album, const CloudFault& fault);

}  // namespace cloud
}  // namespace standin
