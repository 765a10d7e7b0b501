/*
 * Answers small questions for the document engine, such as whether an element's row exists, and
 * carries out its file removals. A removal path arrives as message text and is first resolved
 * against the document folders of the known stores; a path that fails this test is logged and
 * answered false. Work then goes on with the resolved path, not the text. The two folder sweeps
 * also check entries for links, so that they stay inside the folder.
 */
#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"

#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocGuard.h"
#include "base/IO/PathElement.h"
#include "base/LogHeader.h"
#include "base/PocoCommon.h"
#include "base/SqlStatement.h"

namespace SyncService {

namespace fs = std::filesystem;

namespace {

const char* const kUnknownMsg = "UnKnown Msg";
const char* const kRefused = "%s is not file or absolute path ,not allowed to remove ";

// The resolved document folders of every store used since the plug-in started.
std::vector<std::string> DocumentFolders() {
  std::vector<std::string> folders;
  for (const std::string& store : NoteControlInfo::GetInstance()->GetUserAllStoreDirs()) {
    std::string resolved;
    // One call both tests and resolves. A store whose document folder does not resolve inside it
    // is left out, so no removal there can pass.
    if (SystemTool::IO::IsInsideFolder(store, store + NoteControlInfo::DocumentPath, &resolved))
      folders.push_back(resolved);
  }
  return folders;
}

// path resolved, when it lies strictly inside a document folder.
bool BelowDocumentFolder(const std::string& path, std::string& resolved) {
  for (const std::string& folder : DocumentFolders())
    if (SystemTool::IO::IsInsideFolder(folder, path, &resolved)) return true;
  return false;
}

// path resolved, when it is a document folder itself.
bool IsDocumentFolder(const std::string& path, std::string& resolved) {
  for (const std::string& folder : DocumentFolders()) {
    // The folder's parent holds both, so both resolve the same way.
    const std::string parent = fs::path(folder).parent_path().string();
    // The inside test is strict, so a folder cannot be tested against itself. With folder /s/doc
    // the parent is /s: /s/doc lies inside and equals the folder, while /s/other lies inside but
    // differs.
    if (SystemTool::IO::IsInsideFolder(parent, path, &resolved) && resolved == folder) return true;
  }
  return false;
}

void Refuse(const char* function, const std::string& content) {
  OLOG_AT_IN(function, 3, OLMAR_EMPTY_STRING, true, kRefused, content);
}

}  // namespace

// Tells whether saving the element needs an insert or an update. op is written only when the
// result is true.
bool DocUtil::GetOperatorType(const std::shared_ptr<IElement>& element, SQLOperatorType& op) {
  if (!element) return false;
  std::vector<std::vector<std::string>> rows;
  // The engine's own tables ask with the guid bound, once compiled for the whole pass.
  const char* const table = element->type == NoteElementType::Document ? "Document"
                            : element->type == NoteElementType::File   ? "File"
                                                                       : nullptr;
  // A marker can stand for a value but not for a table name, so the table comes from the two fixed
  // literals and only the guid is bound. Other types bring their own query through GetExists.
  const bool read =
      table ? DocDBHelper::instance().QueryBound(
                  SystemTool::SqlStatement(std::string("select count(guid) from ") + table + " where guid = ?;")
                      .Text(element->guid),
                  rows)
            : DocDBHelper::instance().QuerySql(element->GetExists(), rows);
  // A count query yields a row even for zero matches, so no row means the query could not be
  // answered. The read result is tested first because front() needs a row.
  if (!read || rows.front().empty()) return false;
  // The count arrives as text: "0" gives Insert, "1" gives Update.
  op = rows.front().front() == "0" ? SQLOperatorType::Insert : SQLOperatorType::Update;
  return true;
}

// Callers cast plain integers to the enum, so any value can arrive; the default covers those
// without a name.
const char* DocUtil::GetMsgIDDesc(NOTE_DOC_MSG id) {
  switch (id) {
    case UPLOAD_NONE: return "UPLOAD_NONE";
    case UPLOAD_ADD: return "UPLOAD_ADD";
    case UPLOAD_MODIFY: return "UPLOAD_MODIFY";
    case UPLOAD_LOGIC_DELETE: return "UPLOAD_LOGIC_DELETE";
    case UPLOAD_PHYSCIS_DELETE: return "UPLOAD_PHYSCIS_DELETE";
    case UPLOAD_CONFLICT: return "UPLOAD_CONFLICT";
    case DOWNLOAD_NONE: return "DOWNLOAD_NONE";
    case DOWNLOAD_ADD: return "DOWNLOAD_ADD";
    case DOWNLOAD_MODIFY: return "DOWNLOAD_MODIFY";
    case DOWNLOAD_LOGIC_DELETE: return "DOWNLOAD_LOGIC_DELETE";
    case DOWNLOAD_PHYSCIS_DELETE: return "DOWNLOAD_PHYSCIS_DELETE";
    case DOWNLOAD_CONFLICT: return "DOWNLOAD_CONFLICT";
    case LOCAL_FILE_CONTENT_MODIFY: return "LOCAL_FILE_CONTENT_MODIFY";
    case ACTIVE_DOWNLOAD: return "ACTIVE_DOWNLOAD";
    case ACTIVE_DOWNLOAD_CANCEL: return "ACTIVE_DOWNLOAD_CANCEL";
    case DOC_POLL_SYNC: return "DOC_POLL_SYNC";
    case DOC_FIRST_SYNC: return "DOC_FIRST_SYNC";
    case DOC_LOGOUT_SYNC: return "DOC_LOGOUT_SYNC";
    case DOC_MQTT_POLL_SYNC: return "DOC_MQTT_POLL_SYNC";
    case DOC_SET_OPENID: return "DOC_SET_OPENID";
    case DOC_SET_TOKEN: return "DOC_SET_TOKEN";
    case DOC_SYNC_SET_DIRTY_DATA: return "DOC_SYNC_SET_DIRTY_DATA";
    case DOC_SYNC_CLEAN_DIRTY_DATA: return "DOC_SYNC_CLEAN_DIRTY_DATA";
    case DOC_SYNC_CLEAR_FINISH_DATA: return "DOC_SYNC_CLEAR_FINISH_DATA";
    case DOC_IS_EXIST_SYNC: return "DOC_IS_EXIST_SYNC";
    case REMOVE_FILE: return "REMOVE_FILE";
    case REMOVE_PARENT_OTHER_FILE: return "REMOVE_PARENT_OTHER_FILE";
    case REMOVE_STORE_EMPTY_PATH: return "REMOVE_STORE_EMPTY_PATH";
    case USER_LOG_IN: return "USER_LOG_IN";
    case USER_LOG_OUT: return "USER_LOG_OUT";
    case RESET_FAILED: return "RESET_FAILED";
    case DOC_TAB_ACTIVE: return "DOC_TAB_ACTIVE";
    default: return kUnknownMsg;
  }
}

const char* DocUtil::GetSyncFailMsgIDDesc(DocSyncFailErrCode code) {
  switch (code) {
    case DOC_DOWNLOAD_FILE_OCCUPIED: return "download file occupied";
    case DOC_DOWNLOAD_FILE_MD5_FAILED: return "download file md5 check failed";
    case DOC_UPLOAD_FILE_NOT_EXIST: return "upload file is not exist";
    case DOC_DB_ERROR: return "doc db error";
    // An empty text, not null, so the result can be printed or copied for any code.
    default: return "";
  }
}

// Both ends are included. This relies on the order of the enum: an id added between the two counts
// as a download.
bool DocUtil::IsDownloadMsg(int id) { return id >= DOWNLOAD_NONE && id <= DOWNLOAD_PHYSCIS_DELETE; }

bool DocUtil::RemoveFileMsg(const DocMgr_Msg& msg) {
  // Nothing named means nothing to do, which counts as done.
  if (msg.content.empty()) return true;
  std::string resolved;
  if (!BelowDocumentFolder(msg.content, resolved)) {
    Refuse(__func__, msg.content);
    return false;
  }
  PocoCommon::RemoveFile(resolved);
  // True says the path was accepted; the outcome of the removal itself is not looked at.
  return true;
}

// Looks one level deep: an empty folder directly below the document folder goes, but one that
// holds just another empty folder stays.
bool DocUtil::RemoveStoreEmptyPathMsg(const DocMgr_Msg& msg) {
  if (msg.content.empty()) return true;
  std::string folder;
  if (!IsDocumentFolder(msg.content, folder)) {
    Refuse(__func__, msg.content);
    return false;
  }
  // A folder that cannot be listed reaches the caller, as the pump expects.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    // Guarded entry by entry: these filesystem calls throw on error, and one folder that cannot be
    // removed must not stop the rest.
    DocGuarded(__func__, false, [&entry] {
      // A link is never a document's folder: what it leads to is left alone.
      if (fs::is_directory(entry.symlink_status()) && fs::is_empty(entry.path())) fs::remove(entry.path());
      return true;
    });
  }
  return true;
}

// The message names the file to keep. For /s/doc/g1/a.docx the other regular files below /s/doc/g1
// are removed, at any depth.
bool DocUtil::RemoveParentOtherFileMsg(const DocMgr_Msg& msg) {
  const fs::path kept(msg.content);
  const std::string name = kept.filename().string();
  std::string folder;
  // The parent must lie strictly below a document folder. A file directly in the document folder
  // is refused, since the sweep would otherwise reach the files of all documents there.
  if (msg.content.empty() || !BelowDocumentFolder(kept.parent_path().string(), folder)) {
    Refuse(__func__, msg.content);
    return false;
  }
  // Real files only: a link, or a folder reached through one, may lead out of the folder.
  std::vector<fs::path> files;
  std::error_code ec;
  // Paths are collected first, so nothing is removed under a running iterator. With the error
  // code, a folder that cannot be read ends the walk without throwing, and the files found so far
  // are still handled.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (fs::is_regular_file(it->symlink_status())) files.push_back(it->path());
  }
  // False means no regular file was found. A folder holding just the kept file gives true with
  // nothing removed.
  if (files.empty()) return false;
  // Only names are compared, so a file of the same name in a subfolder is kept too.
  for (const fs::path& file : files)
    if (file.filename().string() != name) PocoCommon::RemoveFile(file.string());
  return true;
}

// Sends the text to GBK and back: a difference means some character did not survive. "abc" returns
// unchanged and gives false, while an emoji, which GBK lacks, gives true.
bool DocUtil::IsUnicodeString(const std::string& text) {
  if (text.empty()) return false;
  return Tool::GBKtoUTF8(Tool::UTF8toGBK(text)) != text;
}

}  // namespace SyncService
