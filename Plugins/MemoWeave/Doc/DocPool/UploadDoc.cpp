/*
 * Sends locally changed documents to the cloud: CheckDocTable turns the dirty Document rows into
 * objects with their File attached, and the action methods carry out one document each. An add or
 * modification uploads the file, then sends the record to the business server, and writes both
 * rows as done only once the server has accepted it. A failed upload, record or recycle-bin move
 * ends in ProcessSyncFailed, where the dirty flag it writes decides whether the next CheckDocTable
 * reads the row again. Init has to come first, since without a business-server client no record
 * can be sent.
 */
#include "Plugins/MemoWeave/Doc/DocPool/UploadDoc.h"

#include <chrono>
#include <thread>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/ElementFactory.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocBServerWorker.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
#include "Plugins/MemoWeave/Doc/DocCommon/IWorker.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"

namespace SyncService {

namespace {

// The pause follows every failed attempt that is to be repeated and the last one too, so using up
// all four adds 4 x 500 ms = 2 s on the calling thread.
constexpr int kUploadRecordAttempts = 4;
constexpr std::chrono::milliseconds kUploadRecordPause(500);
constexpr std::int32_t kUploadFileFailed = 2;
// The same value DownloadDoc writes for a local edit it kept; together with dirty = 1 it puts the
// row back among the changed ones.
constexpr std::int32_t kUploadRestChanged = 5;

// The changed rows, live first; the blanks before "where" are as every reader of the table has them.
std::string ChangedRowsQuery() {
  return std::string("select ") + Document::kSelectColumns +
         " from Document \t   where dirty = 1 and localDataStatus != 10 order by deleted desc ;";
}

// Codes after which sending the record again would get the same answer.
bool EndsRecordRetries(int code) {
  // The first three codes also make ProcessSyncFailed mark the row dirty again;
  // kCodeAlreadyApplied ends the attempts without that.
  return code == DocBServerWorker::kCodeRequestRefused || code == DocBServerWorker::kCodeRecordRefused ||
         code == DocBServerWorker::kCodeServerFailure || code == DocBServerWorker::kCodeAlreadyApplied;
}

// Ends the statement with its semicolon, so it must be the last piece appended.
std::string UploadRowWhere(const std::string& guid) { return " where guid = " + SystemTool::SqlText::Literal(guid) + ";"; }

}  // namespace

UploadDoc::UploadDoc() = default;
UploadDoc::~UploadDoc() = default;

bool UploadDoc::Init(IWorker* owner) {
  m_cloudDiskClient = owner ? owner->m_cloudDiskClient.get() : nullptr;
  m_bServerWorker = owner ? owner->m_bServerWorker.get() : nullptr;
  return true;
}

// Appends to documents without clearing it. A row that cannot be built is left out but stays dirty
// in the table, so a later call meets it again; false means the query itself gave nothing to work
// on.
bool UploadDoc::CheckDocTable(std::list<std::shared_ptr<Document>>& documents) {
  std::vector<std::vector<std::string>> rows;
  if (!DocDBHelper::instance().QuerySql(ChangedRowsQuery(), rows)) return false;
  for (const std::vector<std::string>& row : rows)
    if (std::shared_ptr<Document> document = GetDocObject(row)) documents.push_back(document);
  return true;
}

// The row must have the columns of Document::kSelectColumns in that order. A document without a
// readable File row gives null, so whatever CheckDocTable lists has its file set.
std::shared_ptr<Document> UploadDoc::GetDocObject(const std::vector<std::string>& row) {
  std::shared_ptr<Document> document = ElementFactory::MakeDocument(NoteControlInfo::DocumentVersion);
  if (!document->FormattingSelect(row)) {
    OLOG_ERROR("Document FormattingSelect fail, columns:%d", row.size());
    return nullptr;
  }
  std::shared_ptr<File> file = ElementFactory::MakeNoteFile(NoteControlInfo::FileVersion);
  std::vector<std::vector<std::string>> fileRows;
  if (!DocDBHelper::instance().QuerySql(file->GetInitSQL(document->fileID), fileRows)) return nullptr;
  if (!file->FormattingSelect(fileRows.front())) {
    OLOG_ERROR("File FormattingSelect fail,doc guid :%s", document->guid);
    return nullptr;
  }
  file->ownerType = NoteElementType::Document;
  document->file = file;
  return document;
}

// Clears only the flag: the row drops out of the changed rows, while its localDataStatus and
// content stay as they are.
bool UploadDoc::DoNotingMsg(std::shared_ptr<Document> document) {
  OLOG_INFO("find conflict guid : %s ,do nothing ", document->guid);
  return DocDBHelper::instance().ExecSql("update Document set dirty = 0" + UploadRowWhere(document->guid));
}

bool UploadDoc::AddMsg(std::shared_ptr<Document> document) {
  if (!document || !document->file) return false;
  if (!UploadFile(document)) {
    ProcessSyncFailed(document);
    return false;
  }
  // SyncServiceData has already recorded its own failure, so it is not recorded a second time
  // here.
  if (!SyncServiceData(document)) return false;
  return DocDBHelper::instance().BatExecSql(
      {document->file->GetReplaceSQL(SQLOperatorType::Update), document->GetReplaceSQL(SQLOperatorType::Update)});
}

bool UploadDoc::ModifyMsg(std::shared_ptr<Document> document) { return AddMsg(std::move(document)); }

bool UploadDoc::LocalFileContentModifyMsg(std::shared_ptr<Document> document) { return AddMsg(std::move(document)); }

// Changes only the objects on success; the caller writes the rows. A missing business-server
// client counts as a failed attempt.
bool UploadDoc::SyncServiceData(std::shared_ptr<Document> document) {
  for (int attempt = 0; attempt < kUploadRecordAttempts; ++attempt) {
    if (m_bServerWorker && m_bServerWorker->SyncCreateSync(document)) {
      document->localDataStatus = 0;
      document->isReady = 0;
      document->dirty = 0;
      document->errorCode = 0;
      if (document->file) {
        document->file->errorCode = 0;
        document->file->status = 3;
      }
      return true;
    }
    OLOG_WARN("doc guid:%s ,count:%d ,errCode :%d ", document->guid, attempt, document->errorCode);
    if (EndsRecordRetries(document->errorCode)) break;
    std::this_thread::sleep_for(kUploadRecordPause);
  }
  ProcessSyncFailed(document);
  return false;
}

bool UploadDoc::LogicDeleteMsg(std::shared_ptr<Document> document) {
  if (!document) return false;
  if (document->documentKey.empty() || document->domainAddr.empty()) {
    // Never reached the cloud disk: the document is sent first, then moved.
    document->localDataStatus = UPLOAD_ADD;
    // A successful AddMsg leaves localDataStatus at 0, so the delete action has to be set again
    // afterwards; ProcessSyncFailed tests for it if the move then fails.
    if (!AddMsg(document)) return false;
    document->localDataStatus = UPLOAD_LOGIC_DELETE;
    document->deleted = IElement::kDeletedRecycled;
  }
  // Unlike SyncServiceData, no error code ends this loop early.
  for (int attempt = 0; attempt < kUploadRecordAttempts; ++attempt) {
    if (m_bServerWorker && m_bServerWorker->SyncDeleteSync(document)) {
      document->localDataStatus = 0;
      document->isReady = 0;
      document->dirty = 0;
      SQLOperatorType op = SQLOperatorType::Update;
      if (!DocUtil::GetOperatorType(document, op)) {
        OLOG_ERROR("no statement for document %s, nothing written", document->guid);
        return false;
      }
      return DocDBHelper::instance().ExecSql(document->GetReplaceSQL(op));
    }
    OLOG_WARN("doc guid:%s ,count:%d ,errCode :%d ", document->guid, attempt, document->errorCode);
    std::this_thread::sleep_for(kUploadRecordPause);
  }
  OLOG_ERROR("syncDeleteSync failed(logicDeleteMsg),doc guid:%s", document->guid);
  ProcessSyncFailed(document);
  return false;
}

// The server is asked first and the local row and file go only after it agrees. A document with an
// empty documentKey skips the server and is deleted locally at once.
bool UploadDoc::PhysicalDeleteMsg(std::shared_ptr<Document> document) {
  if (!document) return false;
  if (!document->documentKey.empty() && !(m_bServerWorker && m_bServerWorker->SyncDeleteSync(document))) {
    OLOG_ERROR("syncDeleteSync failed(physicalDeleteMsg),doc guid:%s", document->guid);
    // Stays in the recycle bin and is no longer sent.
    DocDBHelper::instance().ExecSql("update Document set deleted = 0, dirty = 0" + UploadRowWhere(document->guid));
    return false;
  }
  return DocSyncProxy::instance().DeleteDbAndFile(document);
}

bool UploadDoc::ProcessSyncFailed(std::shared_ptr<Document> document) {
  using SystemTool::SqlText::Literal;
  // The order matters, as later statements override earlier ones on the same row. A recycle-bin
  // move failing with kCodeServerFailure first gets dirty = 0 and its own status, then dirty = 1
  // and status 5, then the recycled mark, and so ends dirty with status 5 in the recycle bin. With
  // a code outside the list below and no such move, dirty stays 0 and the row is not picked up
  // again by itself.
  std::vector<std::string> statements;
  statements.push_back(SFormat("update Document set dirty = 0, localDataStatus = {0}, documentKey = {1}, domainAddr = {2}",
                               document->localDataStatus, Literal(document->documentKey),
                               Literal(document->domainAddr)) +
                       UploadRowWhere(document->guid));
  if (document->file)
    statements.push_back(SFormat("update File set status = {0}", kUploadFileFailed) + UploadRowWhere(document->file->guid));
  const int code = document->errorCode;
  if (code == DocBServerWorker::kCodeRequestRefused || code == DocBServerWorker::kCodeRecordRefused ||
      code == DocBServerWorker::kCodeServerFailure ||
      (code == CloudDiskClientModule::kCodeSpaceFull && document->file))
    statements.push_back(SFormat("update Document set dirty = 1, localDataStatus = {0}", kUploadRestChanged) +
                         UploadRowWhere(document->guid));
  // A move to the recycle bin that failed must be read again by the next pass, which takes only
  // changed rows; in the recycle bin it is read as that move.
  if (document->localDataStatus == UPLOAD_LOGIC_DELETE)
    statements.push_back(SFormat("update Document set dirty = 1, deleted = {0}", IElement::kDeletedRecycled) +
                         UploadRowWhere(document->guid));
  OLOG_WARN("sync file fail ,doc guid : %s ,errcode :%d", document->guid, code);
  return DocDBHelper::instance().BatExecSql(statements);
}

}  // namespace SyncService
