#include "Plugins/MemoWeave/Doc/DocPool/DownloadDoc.h"

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include <Poco/Path.h>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Foundation/DocNoteMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/ElementFactory.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocBServerWorker.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
#include "Plugins/MemoWeave/Doc/DocCommon/IWorker.h"
#include "Plugins/MemoWeave/Doc/DocPool/DocRowWriter.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"
#include "Plugins/MemoWeave/Doc/DocSyncFailErrCode.h"
#include "base/IO/PathElement.h"
#include "base/LogHeader.h"
#include "base/PocoCommon.h"
#include "base/SqlStatement.h"
#include "base/SqlText.h"

namespace SyncService {

namespace fs = std::filesystem;

namespace {

// Four tries at most, 500 ms apart; a refused token is not tried again.
constexpr int kDownloadTries = 4;
constexpr std::chrono::milliseconds kDownloadRetryPause(500);
constexpr std::int32_t kDownloadTokenRefused = 401;
constexpr std::int32_t kDownloadFileDone = 3;
constexpr std::int32_t kDownloadFileFailed = 2;
// The row state of a file changed on disk, as the folder watcher marks it.
constexpr int kLocalEditStatus = 5;
// The file service's digest of the bytes it sends.
const char* const kDigestHeader = "x-yun-md5";
// What a file name cannot hold, removed in this order.
constexpr char kNameUnusable[] = {'\\', '/', ':', '*', '?', '"', '<', '>', '|'};

// The insert or update statement the element's row needs; false when that cannot be told.
bool DownloadReplaceStatement(const std::shared_ptr<IElement>& element, std::string& statement) {
  SQLOperatorType op = SQLOperatorType::Insert;
  if (!DocUtil::GetOperatorType(element, op)) return false;
  statement = element->GetReplaceSQL(op);
  return true;
}

// The MD5 of a file the cloud disk just delivered, lower-case. A transfer answered with the
// service's digest header has already matched the bytes against it while they streamed in (and
// refused them otherwise), so the header stands for the file; only without one is it read again.
std::string ArrivedDigest(CloudDiskClientModule& client, const std::string& path) {
  std::string told;
  ILibCurl* curl = client.GetCurl();
  if (curl && curl->GetContentValue(kDigestHeader, told) && !told.empty()) {
    for (char& c : told) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return told;
  }
  return PocoCommon::GetFileMD5(path);
}

// The path with every link that exists resolved; empty when it cannot be told.
fs::path ResolvedDocumentPath(const std::string& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::path(path), ec);
  return ec ? fs::path() : out;
}

}  // namespace

DownloadDoc::DownloadDoc() = default;
DownloadDoc::~DownloadDoc() = default;

bool DownloadDoc::Init(IWorker* owner) {
  m_cloudDiskClient = owner ? owner->m_cloudDiskClient.get() : nullptr;
  m_bServerWorker = owner ? owner->m_bServerWorker.get() : nullptr;
  return true;
}

void DownloadDoc::SetRowWriter(DocRowWriter* writer) { m_rowWriter = writer; }

bool DownloadDoc::TakeHandedOver() {
  const bool handedOver = m_handedOver;
  m_handedOver = false;
  return handedOver;
}

bool DownloadDoc::DocumentStatements(const std::shared_ptr<Document>& document, std::vector<std::string>& statements) {
  if (!document) return false;
  std::string documentSql, fileSql;
  if (!document->file || !DownloadReplaceStatement(document, documentSql) ||
      !DownloadReplaceStatement(document->file, fileSql)) {
    // Already reported as a database failure; the rows stay as they were.
    OLOG_ERROR("no statement for document %s, nothing written", document->guid);
    return false;
  }
  // The update statement leaves fileID alone; a row whose file was made anew must name it.
  for (std::string* s : {&documentSql, &fileSql})
    if (!s->empty()) statements.push_back(std::move(*s));
  statements.push_back(document->GetSetSQL("fileID", document->fileID, true, std::string()));
  return true;
}

bool DownloadDoc::DoNotingMsg(std::shared_ptr<Document> document) {
  OLOG_INFO("find conflict guid : %s ,do nothing ", document ? document->guid : std::string());
  return true;
}

bool DownloadDoc::AddMsg(std::shared_ptr<Document> document) { return ModifyMsg(std::move(document)); }

bool DownloadDoc::ModifyMsg(std::shared_ptr<Document> document) {
  m_pending.clear();
  m_handedOver = false;
  if (!document) return false;
  if (KeepsLocalEdit(*document)) return false;
  if (!InitFile(document)) return false;
  if (!DownloadFile(document)) return false;
  if (m_rowWriter) {
    // The folder sweep and the rows go behind the transfers; the writer reports the result.
    DocRowWriter::Job job{document, std::move(m_pending), document->file->localPath};
    m_pending.clear();
    m_rowWriter->Add(std::move(job));
    m_handedOver = true;
    return true;
  }
  std::vector<std::string> statements;
  if (!DocumentStatements(document, statements)) {
    m_pending.clear();
    return false;
  }
  return RunBatch(std::move(statements));
}

bool DownloadDoc::LogicDeleteMsg(std::shared_ptr<Document> document) {
  if (!document) return false;
  if (document->documentKey.empty() || document->domainAddr.empty()) {
    if (!m_bServerWorker || !m_bServerWorker->GetDocumentInfo(document)) return false;
  }
  return ModifyMsg(document);
}

bool DownloadDoc::PhysicalDeleteMsg(std::shared_ptr<Document> document) {
  if (document && KeepsLocalEdit(*document)) return false;
  return DocSyncProxy::instance().DeleteDbAndFile(document);
}

bool DownloadDoc::KeepsLocalEdit(Document& document) {
  if (document.settledAgainstLocal) return false;
  using SystemTool::SqlText::Literal;
  std::vector<std::vector<std::string>> rows;
  const SystemTool::SqlStatement query =
      SystemTool::SqlStatement(
          "select a.dirty, ifnull(a.localDataStatus, 0), b.path, b.checkSum from Document a join File b on "
          "a.fileID = b.guid where a.guid = ?;")
          .Text(document.guid);
  if (!DocDBHelper::instance().QueryBound(query, rows) || rows.front().size() < 4) return false;
  const std::vector<std::string>& row = rows.front();
  const std::string& path = row[2];
  std::error_code ec;
  const bool present = !path.empty() && fs::is_regular_file(path, ec);
  // After a failed download the row may already hold the cloud's digest: the file on disk is
  // then the older copy, not an edit.
  const bool downloadWaiting = DocUtil::IsDownloadMsg(std::atoi(row[1].c_str()));
  const bool edited = row[0] == "1" || (present && !downloadWaiting && PocoCommon::GetFileMD5(path) != row[3]);
  if (!edited) return false;
  OLOG_WARN("local edit kept, doc guid:%s not replaced by the cloud copy", document.guid);
  std::string statement = "update Document set localDataStatus = " + std::to_string(kLocalEditStatus) + ", dirty = 1";
  if (present) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
      const long long ms = static_cast<long long>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
      const long long size = static_cast<long long>(info.st_size);
      statement += ", updateTime = " + std::to_string(ms) + ", documentSize = " + std::to_string(size);
    }
  }
  DocDBHelper::instance().ExecSql(statement + " where guid = " + Literal(document.guid) + ";");
  // The local file stays in the way of the cloud copy, as a file that cannot be replaced does.
  document.errorCode = DOC_DOWNLOAD_FILE_OCCUPIED;
  return true;
}

bool DownloadDoc::InitFile(std::shared_ptr<Document> document) {
  if (!FormatDocObject(document)) return false;
  File& file = *document->file;
  using SystemTool::SqlText::Literal;
  // The file the row names first, then every row already holding the new path.
  const SystemTool::SqlStatement query =
      SystemTool::SqlStatement(
          "select b.guid, b.path from Document a join File b on b.guid = a.fileID where a.guid = ? and "
          "trim(a.fileID, ' ') != '' union all select guid, path from File where path = ?;")
          .Text(document->guid)
          .Text(file.path);
  std::vector<std::vector<std::string>> rows;
  if (DocDBHelper::instance().QueryBound(query, rows) && rows.front().size() >= 2) {
    const std::string reused = rows.front()[0];
    document->localPath = rows.front()[1];
    m_pending.push_back("update File set metaid = " + Literal(document->documentKey) +
                        ", uploadUrl = " + Literal(document->domainAddr) + ", path = " + Literal(file.path) +
                        " where guid = " + Literal(reused) + ";");
    if (rows.size() > 1)
      m_pending.push_back("delete from File where path = " + Literal(file.path) + " and guid != " + Literal(reused) +
                          ";");
    const std::string finalPath = file.localPath;
    file.guid = reused;
    std::vector<std::vector<std::string>> fileRows;
    if (DocDBHelper::instance().QuerySql(file.GetInitSQL(reused), fileRows)) {
      if (!file.FormattingSelect(fileRows.front())) {
        OLOG_WARN("File FormattingSelect fail");
        ProcessSyncFailed(document);
        return false;
      }
    }
    // The row as the held update leaves it.
    file.metaId = document->documentKey;
    file.uploadUrl = document->domainAddr;
    file.path = finalPath;
    file.localPath = finalPath;
    document->fileID = file.guid;
    return true;
  }
  document->localPath.clear();
  if (!file.Init(document->documentKey, document->domainAddr, file.path, document->mime, NoteElementType::Document)) {
    OLOG_WARN("File metaID  error!!!");
    ProcessSyncFailed(document);
    return false;
  }
  document->fileID = file.guid;
  return true;
}

bool DownloadDoc::FormatDocObject(std::shared_ptr<Document> document) {
  FormatFileName(document->name);
  const std::string store = NoteControlInfo::GetInstance()->GetDocumentAssets();
  const std::string folder = store + document->guid;
  const std::string finalPath = PocoCommon::FormatPathFile(folder + "/" + document->name);
  // Guid and name come from the cloud: the file must end directly in the document's own folder,
  // directly in the store, or the folder's sweep would reach other documents' files.
  bool inside = !store.empty() && SystemTool::IO::IsSafePathElement(document->guid) &&
                SystemTool::IO::IsSafePathElement(document->name);
  if (inside) {
    // The file resolved must be the store's own guid/name: a folder or a file that is a link
    // leading anywhere else fails it. The store's own resolution is kept from document to
    // document and taken again when the check fails, in case the store itself moved.
    const fs::path resolvedFinal = ResolvedDocumentPath(finalPath);
    const auto matches = [&] {
      return !m_resolvedStore.empty() && !resolvedFinal.empty() &&
             resolvedFinal == m_resolvedStore / document->guid / document->name;
    };
    inside = store == m_storeResolvedFor && matches();
    if (!inside) {
      m_storeResolvedFor = store;
      m_resolvedStore = ResolvedDocumentPath(store);
      inside = matches();
    }
  }
  if (!inside) {
    OLOG_AT(4, OLMAR_EMPTY_STRING, true, "refused document path, guid:%s name:%s", document->guid, document->name);
    return false;
  }
  if (!PocoCommon::CreateDir(folder)) OLOG_AT(4, OLMAR_EMPTY_STRING, true, "cannot create %s", folder);
  if (!document->file) document->file = ElementFactory::MakeNoteFile(NoteControlInfo::FileVersion);
  document->file->path = finalPath;
  document->file->localPath = finalPath;
  return true;
}

void DownloadDoc::FormatFileName(std::string& name) {
  for (const char c : kNameUnusable) {
    std::string::size_type pos;
    while ((pos = name.find(c)) != std::string::npos) name.erase(pos, 1);
  }
}

bool DownloadDoc::DownloadFile(std::shared_ptr<Document> document) {
  File& file = *document->file;
  const std::string finalPath = file.localPath;
  // A name that GBK cannot hold is fetched under the guid and moved to its name afterwards.
  if (DocUtil::IsUnicodeString(document->name))
    file.path = Poco::Path(finalPath).parent().toString() + document->guid;
  const bool fetched = DownloadFileImpl(document);
  file.path = finalPath;
  if (fetched) {
    if (!m_rowWriter) DocUtil::RemoveParentOtherFileMsg(DocMgr_Msg(REMOVE_PARENT_OTHER_FILE, finalPath));
    return true;
  }
  ProcessSyncFailed(document);
  return false;
}

bool DownloadDoc::DownloadFileImpl(std::shared_ptr<Document> document) {
  std::shared_ptr<File> file = document->file;
  if (!m_cloudDiskClient) {
    OLOG_ERROR("no cloud-disk client, doc guid :%s", document->guid);
    return false;
  }
  if (!m_cloudDiskClient->GetFileInfo(file)) {
    OLOG_SENSITIVE("DownloadFile failed(GetFileInfo) :%s,code :%d", file->path, file->errorCode);
    return false;
  }
  OLOG_SENSITIVE("DownloadFile :%s ,size :%d", file->path, file->fileSize);
  m_startEvent.notify(this);
  std::string local;
  if (NoNeedDownLoad(document)) {
    local = document->localPath.empty() ? file->path : document->localPath;
    OLOG_INFO("Local file is exist ,no need to download ,doc guid :%s", document->guid);
  } else {
    // The transfer lands beside the file; only a checked copy is moved over it.
    local = file->path + DOCUMENT_TEMPFILE_SUFFIX;
    file->path = local;
    bool fetched = false;
    for (int attempt = 0; attempt < kDownloadTries; ++attempt) {
      std::int32_t reason = 0;
      if (m_cloudDiskClient->Download(file, reason)) {
        if (ArrivedDigest(*m_cloudDiskClient, local) == file->checkSum) {
          fetched = true;
          break;
        }
        OLOG_SENSITIVE("Download File fail(check md5 failed): %s ", local);
        file->errorCode = DOC_DOWNLOAD_FILE_MD5_FAILED;
      }
      if (reason == kDownloadTokenRefused || m_cloudDiskClient->IsStopDownload()) break;
      OLOG_SENSITIVE("Download File fail: %s ,reason code :%d, count :%d ,continue ", local, reason, attempt);
      std::this_thread::sleep_for(kDownloadRetryPause);
    }
    if (!fetched) {
      OLOG_SENSITIVE("Download File fail(download): %s", local);
      return false;
    }
  }
  if (!PocoCommon::RenameFile(local, file->localPath)) {
    OLOG_SENSITIVE("Download File fail(rename): %s->%s", local, file->localPath);
    file->errorCode = DOC_DOWNLOAD_FILE_OCCUPIED;
    return false;
  }
  file->errorCode = 0;
  file->status = kDownloadFileDone;
  document->documentSize = file->fileSize;
  document->fileID = file->guid;
  document->localDataStatus = 0;
  document->isReady = 0;
  document->dirty = 0;
  document->errorCode = 0;
  return true;
}

bool DownloadDoc::NoNeedDownLoad(std::shared_ptr<Document> document) const {
  const File& file = *document->file;
  const std::string& oldPath = document->localPath;
  if (PocoCommon::FileIsExist(file.path))
    return PocoCommon::GetFileMD5(file.path) == file.checkSum && (oldPath.empty() || oldPath == file.path);
  return !oldPath.empty() && PocoCommon::FileIsExist(oldPath) && PocoCommon::GetFileMD5(oldPath) == file.checkSum &&
         IsSameParent(oldPath, file.path);
}

bool DownloadDoc::IsSameParent(const std::string& a, const std::string& b) const {
  return Poco::Path(a).parent().toString() == Poco::Path(b).parent().toString();
}

bool DownloadDoc::ProcessSyncFailed(std::shared_ptr<Document> document) {
  std::vector<std::string> statements(1);
  // The row keeps the action id, so that the failed-download scan finds it again.
  if (!DownloadReplaceStatement(document, statements.front())) {
    OLOG_ERROR("no statement for document %s, failure not recorded", document->guid);
    m_pending.clear();
    return false;
  }
  std::int32_t fileCode = 0;
  if (document->file) {
    File& file = *document->file;
    file.status = kDownloadFileFailed;
    file.metaId = document->documentKey;
    file.uploadUrl = document->domainAddr;
    statements.emplace_back();
    if (!DownloadReplaceStatement(document->file, statements.back())) {
      OLOG_ERROR("no statement for the file of document %s, failure not recorded", document->guid);
      m_pending.clear();
      return false;
    }
    fileCode = file.errorCode;
  }
  OLOG_WARN("sync file fail ,doc guid : %s ,errcode :%d-%d", document->guid, document->errorCode, fileCode);
  // Only a Document row names the failed action to the failed-download scan.
  const bool namesAction = !statements.front().empty();
  const bool written = RunBatch(std::move(statements));
  document->failureRecorded = written && namesAction;
  return written;
}

std::shared_ptr<Document> DownloadDoc::GetDocObject(const std::string& guid) {
  std::shared_ptr<Document> document = ElementFactory::MakeDocument(NoteControlInfo::DocumentVersion);
  std::vector<std::vector<std::string>> rows;
  const std::string query = std::string("select ") + Document::kSelectColumns + " from Document where guid = " +
                            SystemTool::SqlText::Literal(guid) + ";";
  if (!DocDBHelper::instance().QuerySql(query, rows)) {
    OLOG_ERROR("Can not find guid :%s", guid);
    return nullptr;
  }
  if (!document->FormattingSelect(rows.front())) {
    OLOG_ERROR("Document FormattingSelect fail ,guid :%s", guid);
    return nullptr;
  }
  document->localDataStatus = DOWNLOAD_MODIFY;
  document->file = ElementFactory::MakeNoteFile(NoteControlInfo::FileVersion);
  return document;
}

bool DownloadDoc::RunBatch(std::vector<std::string> statements) {
  std::vector<std::string> batch;
  batch.swap(m_pending);
  for (std::string& s : statements)
    if (!s.empty()) batch.push_back(std::move(s));
  if (batch.empty()) return true;
  return DocDBHelper::instance().BatExecSql(batch);
}

}  // namespace SyncService
