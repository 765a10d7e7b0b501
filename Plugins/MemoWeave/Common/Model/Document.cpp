/*
 * Converts a document between its three forms: a row of table Document, a JSON object from the
 * cloud, and the SQL text that writes it back. Reading sets localDataStatus to a code that tells a
 * sync what to do, while writing accepts only a fixed set of stored codes, so the status has to be
 * changed between the two. PlaceFile derives from the same record where the document's file lies
 * on disk and fills the File record to match.
 */
#include "Plugins/MemoWeave/Common/Model/Document.h"

#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "base/CellParse.h"
#include "base/IO/PathElement.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"

namespace SyncService {

namespace {

// Row states the statements may write; the other action codes belong to a running sync.
bool Writable(int32_t localDataStatus) {
  // The action codes 1 to 5 from FormattingSelect and the cloud codes 52 to 54 from
  // FormattingCloudJson are not in this list, so a record still carrying one gets no statement
  // from GetReplaceSQL.
  switch (localDataStatus) {
    case 0: case 10: case 21: case 22: case 23: case 24: case 25: case 32: case 33: case 34: case 35:
      return true;
    default:
      return false;
  }
}

// Has to equal the number of names in kSelectColumns; FormattingSelect refuses rows of another
// width and reads the cells by position.
constexpr std::size_t kSelectWidth = 13;
constexpr int32_t kStoredFileChanged = 5;
constexpr int64_t kNeverSent = -1;

// Text of blanks only becomes empty, which matters for fileID: its default is a single blank, so a
// row inserted with it reads back as "".
std::string TrimAscii(const std::string& text) {
  static const char* const kBlanks = " \t\n\v\f\r";
  const std::string::size_type first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

const char* const Document::kSelectColumns =
    "guid, deleted, updateSequenceNum, createTime, updateTime, name, mime, documentKey, domainAddr, documentSize, "
    "fileID, isReady ,localDataStatus";

bool Document::FormattingSelect(const std::vector<std::string>& row) {
  if (row.size() != kSelectWidth) return false;
  using SystemTool::CellParse::ToInt32;
  using SystemTool::CellParse::ToInt64;
  guid = row[0];
  deleted = ToInt32(row[1]);
  updateSequenceNum = ToInt64(row[2]);
  createTime = ToInt64(row[3]);
  updateTime = ToInt64(row[4]);
  name = row[5];
  mime = row[6];
  documentKey = TrimAscii(row[7]);
  domainAddr = TrimAscii(row[8]);
  documentSize = ToInt64(row[9]);
  fileID = TrimAscii(row[10]);
  isReady = ToInt32(row[11]);
  localDataStatus = ToInt32(row[12]);
  // The deleted state outranks the stored status. For a live row, sequence number 7 with stored
  // status 0 gives 2 (modify), 7 with 5 stays 5 (file changed), and -1 with 5 gives 1 (add). A
  // deleted value outside the three known ones leaves the stored status as read.
  if (deleted == kDeletedGone) {
    localDataStatus = kStatusDelete;
  } else if (deleted == kDeletedRecycled) {
    localDataStatus = kStatusRemove;
  } else if (deleted == kDeletedLive) {
    // A row never accepted by the cloud is new whatever its stored status says.
    if (row[2].empty() || updateSequenceNum == kNeverSent)
      localDataStatus = kStatusCreate;
    else if (localDataStatus != kStoredFileChanged)
      localDataStatus = kStatusUpdate;
  }
  return true;
}

Document::Document() : IElement(NoteElementType::Document) { version = 1; }

// Both names are checked before file is touched, so on false it keeps its former contents.
bool Document::PlaceFile(File& file, const std::string& baseDir) const {
  // Cloud-given names used as path elements must not climb out of or split the path.
  if (!SystemTool::IO::IsSafePathElement(guid) || !SystemTool::IO::IsSafePathElement(name)) {
    OLOG_AT_IN("UpdateData", 4, OLMAR_EMPTY_STRING, false, "refused document file name, guid:%s name:%s", guid, name);
    return false;
  }
  file.ownerType = NoteElementType::Document;
  // No separator is put between baseDir and guid, so baseDir has to end with one: "/docs/" and
  // guid "g1" give a path starting "/docs/g1/". The path uses the disk form of the name, while
  // file.name keeps the name as given.
  file.path = SFormat("{0}{1}/{2}", baseDir, guid, File::DiskName(name));
  file.metaId = documentKey;
  file.uploadUrl = domainAddr;
  file.mimeType = mime;
  file.name = name;
  return true;
}

Document::~Document() = default;

bool Document::FormattingCloudJson(const Json::Value* object, int deleted) {
  Tool::GetStringJson(object, "guid", guid);
  Tool::GetIntJson(object, "deleted", this->deleted);
  Tool::GetInt64Json(object, "updateSequenceNum", updateSequenceNum);
  Tool::GetInt64Json(object, "createTime", createTime);
  Tool::GetInt64Json(object, "updateTime", updateTime);
  Tool::GetStringJson(object, "lastSyncTime", lastSyncTime);
  Tool::GetStringJson(object, "name", name);
  Tool::GetStringJson(object, "mime", mime);
  Tool::GetStringJson(object, "documentKey", documentKey);
  Tool::GetStringJson(object, "domainAddr", domainAddr);
  Tool::GetInt64Json(object, "documentSize", documentSize);
  // The argument replaces whatever "deleted" the object itself held.
  this->deleted = deleted;
  // -1 gives 54, 0 gives 53 and 1 gives 52; a value outside that range leaves localDataStatus
  // alone.
  if (deleted >= kDeletedGone && deleted <= kDeletedLive) localDataStatus = kCloudRecycled - deleted;
  return true;
}

// An empty string means there is nothing to run, either because the status is not writable or
// because op is neither Insert nor Update.
std::string Document::GetReplaceSQL(SQLOperatorType op) {
  if (!Writable(localDataStatus)) return std::string();
  // Texts are quoted into the statement only; the record keeps them as they are.
  if (op == SQLOperatorType::Insert) {
    // A new row starts with dirty 0 whatever the record holds; the update below writes the
    // record's own dirty.
    return SFormat(
        "insert into Document (guid, deleted, updateSequenceNum, createTime, updateTime, name, mime, documentKey, "
        "domainAddr, documentSize, fileID, isReady, dirty, localDataStatus) values({0}, {1}, {2}, {3}, {4}, "
        "{5}, {6}, {7}, {8}, {9}, {10}, {11}, 0, {12});",
        SystemTool::SqlText::Literal(guid), deleted, updateSequenceNum, createTime, updateTime,
        SystemTool::SqlText::Literal(name), SystemTool::SqlText::Literal(mime), SystemTool::SqlText::Literal(documentKey),
        SystemTool::SqlText::Literal(domainAddr), documentSize, SystemTool::SqlText::Literal(fileID), isReady,
        localDataStatus);
  }
  if (op == SQLOperatorType::Update) {
    // fileID is not among the columns set, so an update keeps the one stored at insert.
    return SFormat(
        "update Document set deleted = {0}, updateSequenceNum = {1}, createTime = {2}, updateTime = {3}, name = "
        "{4}, mime = {5}, documentKey = {6}, domainAddr = {7}, documentSize = {8}, isReady = {9}, "
        "localDataStatus = {10} , dirty = {11}  where guid = {12};",
        deleted, updateSequenceNum, createTime, updateTime, SystemTool::SqlText::Literal(name),
        SystemTool::SqlText::Literal(mime), SystemTool::SqlText::Literal(documentKey),
        SystemTool::SqlText::Literal(domainAddr), documentSize, isReady, localDataStatus, dirty,
        SystemTool::SqlText::Literal(guid));
  }
  return std::string();
}

// DatabaseHelper::Exists runs this statement and takes the first cell of its first row as the
// count.
std::string Document::GetExists() { return ExistsSQL("Document"); }

std::string Document::GetSetSQL(const std::string& column, const std::string& value, bool quoted,
                                const std::string& extra) {
  return SetSQL("Document", column, value, quoted);
}

}  // namespace SyncService
