#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"

#include <string>
#include <vector>

#include <Poco/Path.h>

#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
#include "Plugins/MemoWeave/Doc/DocPool/DownloadDoc.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

namespace SyncService {

DocSyncProxy& DocSyncProxy::instance() {
  static DocSyncProxy proxy;
  return proxy;
}

DocSyncProxy::DocSyncProxy() = default;
DocSyncProxy::~DocSyncProxy() = default;

bool DocSyncProxy::DeleteDbAndFile(const std::shared_ptr<Document>& document) {
  if (!document) return false;
  using SystemTool::SqlText::Literal;
  std::vector<std::vector<std::string>> rows;
  const std::string query = "select a.guid, b.guid, b.path from Document a join File b on a.fileID = b.guid where a.guid = " +
                            Literal(document->guid) + ";";
  if (!DocDBHelper::instance().QuerySql(query, rows)) return true;
  const std::vector<std::string>& row = rows.front();
  if (row.size() < 3) return false;
  const std::vector<std::string> batch = {"delete from Document where guid = " + Literal(row[0]) + ";",
                                          "delete from File where guid = " + Literal(row[1]) + ";"};
  if (!DocDBHelper::instance().BatExecSql(batch)) {
    OLOG_ERROR("rows of document %s not removed, its file stays", document->guid);
    return false;
  }
  // The removal job acts only below a store's document folder, so a stored path that leads
  // elsewhere removes nothing.
  const std::string folder = Poco::Path(row[2]).parent().toString();
  DocUtil::RemoveFileMsg(DocMgr_Msg(REMOVE_FILE, folder));
  return true;
}

bool DocSyncProxy::UploadDownload(const std::shared_ptr<Document>& document) {
  if (!document) return false;
  OLOG_INFO("Download file ,doc guid:%s", document->guid);
  document->localDataStatus = DOWNLOAD_MODIFY;
  if (!m_downloadDoc) {
    OLOG_ERROR("no download handler, doc guid:%s", document->guid);
    return false;
  }
  if (!m_downloadDoc->ModifyMsg(document)) return false;
  DocAccountHelper::instance().UpdateUserUSN();
  document->localDataStatus = UPLOAD_MODIFY;
  return true;
}

}  // namespace SyncService
