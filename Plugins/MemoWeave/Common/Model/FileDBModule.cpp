/*
 * Creates table File and runs reads and writes on it through the DatabaseHelper that the
 * constructor takes from NoteControlInfo. The reads select 25 columns with a shared prefix, check
 * the width of the row and pass it to FormattingFile, which fills a File. WriteCloudElementLocally
 * looks the record up and then runs File's own insert or update, while the smaller writes change a
 * few columns of the row found by guid. The table has to exist before any of this works, so InitDB
 * comes first. Failures are logged and returned as false.
 */
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"

#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "base/CellParse.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"
#include "base/Store/Select.h"
#include "base/Store/TableSteps.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

// GetFileDefaultResource compares the first digest of a pair with checkSum and the second with
// thumbCheckSum. The count of 5 is repeated in the header and in that method's loop, so a new pair
// means changing all three.
const char* const FileDBModule::kDefaultPictureDigests[5][2] = {
    {"a66a0f2a85922a6c8a8b81ffec153b0c", "61538bee57b37501a6d6c6f5b631a783"},
    {"4e971861c7d99f512c118033eacfc951", "f986911336529d29580d9cfcf858bebb"},
    {"2a800fb7478e1b331fe04ca3e33810b0", "cc4365da5fa9c6779c33ab5603c72573"},
    {"a348f6130f5d4df6da81ba252e145bf8", "cf5fffae4f414fa88ff0ce45b798b662"},
    {"a18aae40db561e6ec0464935aaa081bc", "b5a16e667f22dc9d04bfef676f796ace"},
};

namespace {
}  // namespace

// Keeps the database pointer and the row layout out of the header. FormattingFile and selectPrefix
// belong together: the cell indexes are the positions of the selected columns.
class FileDBModulePrivate {
 public:
  // Fills file from one row of selectPrefix (25 cells).
  static bool FormattingFile(const std::vector<std::string>& row, File& file) {
    // Cells are indexed without a check, so callers must refuse rows shorter than 25 first.
    // File::FormattingSelect cannot be used here, as it accepts exactly 24 cells. This layout adds
    // ex1, which holds the folder path, and localPath is left alone.
    file.guid = row[0];
    file.status = SystemTool::CellParse::ToInt32(row[1]);
    file.path = row[2];
    file.PathtoName();
    file.fileSize = SystemTool::CellParse::ToInt64(row[3]);
    file.checkSum = row[4];
    file.checkSumVersion = row[5];
    file.fileCreateTime = SystemTool::CellParse::ToInt64(row[6]);
    file.metaType = SystemTool::CellParse::ToInt32(row[7]);
    file.hasThumb = SystemTool::CellParse::ToInt32(row[8]);
    file.mimeType = row[9];
    file.width = SystemTool::CellParse::ToInt32(row[10]);
    file.height = SystemTool::CellParse::ToInt32(row[11]);
    file.duration = SystemTool::CellParse::ToInt32(row[12]);
    file.rotate = SystemTool::CellParse::ToInt32(row[13]);
    file.source = row[14];
    file.category = row[15];
    file.relateFlag = SystemTool::CellParse::ToInt32(row[16]);
    file.requestFrom = row[17];
    file.metaId = row[18];
    file.uploadUrl = row[19];
    file.thumbPath = row[20];
    file.thumbCheckSum = row[21];
    file.thumbCheckSumVersion = row[22];
    file.thumbStyle = row[23];
    file.folderPath = row[24];
    file.ThumbSizeFromStyle();
    return true;
  }

  // Fetched once, in the constructor, and not owned. If there was no helper at that moment the
  // pointer stays null, and the writes below fail until a new module is made.
  DatabaseHelper* databaseHelper = nullptr;
  // The text ends in a space because GetFileDefaultResource appends its "where" directly.
  const std::string selectPrefix =
      "select guid, status, path, fileSize, checkSum, checkSumVersion, fileCreateTime, metaType, hasThumb, "
      "mimeType, width, height, duration, rotate, source, category, relateFlag, requestFrom, metaId, uploadUrl, "
      "thumbPath, thumbCheckSum, thumbCheckSumVersion, thumbStyle, ex1 from File ";
};

FileDBModule::FileDBModule() : d(std::make_unique<FileDBModulePrivate>()) {
  d->databaseHelper = NoteControlInfo::GetInstance()->GetDatabaseHelper();
}

FileDBModule::~FileDBModule() = default;

// Can run again on an existing database, since "if not exists" skips what is already there. For
// the same reason a column added to the create text does not by itself reach a table made earlier.
// Neither index is unique, so the database accepts two rows with one guid; avoiding that is left
// to the lookup in WriteCloudElementLocally.
bool FileDBModule::InitDB() {
  DatabaseHelper* db = d->databaseHelper;
  if (!db) {
    OLOG_ERROR("%s", kFailure);
    return false;
  }
  SystemTool::Store::TableStep table = {"File", {
      "create table if not exists File(id integer primary key autoincrement not null, guid text not null, status "
      "integer not null default 0, path text not null, fileSize integer not null, checkSum text not null, "
      "checkSumVersion text not null default '2', fileCreateTime integer not null, metaType integer not null, "
      "hasThumb integer not null default 0, mimeType text not null, width integer not null default 0, height "
      "integer not null default 0, duration integer not null default 0, rotate integer not null default 0, source "
      "text not null default 'SKETCH', category text not null default 'NOTES', relateFlag integer not null default "
      "1, requestFrom text not null default 'SKETCH_NOTES', metaId text default ' ', uploadUrl text default ' ', "
      "thumbPath text default ' ', thumbCheckSum text default ' ', thumbCheckSumVersion text default '2', "
      "thumbStyle text default ' ', ex1 text, ex2 text, ex3 text);",
      "create index if not exists indexFilePath on File(path);",
      "create index if not exists indexFileGUID on File(guid);"}};
  const SystemTool::Store::TableStepsResult result = SystemTool::Store::RunTableSteps(db->GetDBHeadle(), {{table}});
  if (result.ok) return true;
  OLOG_ERROR("%s", result.Text());
  OLOG_ERROR("%s", kFailure);
  return false;
}

// True only when a row was read into the caller's object. A failed query is logged as an error,
// while a missing or too short row only gives a warning, as a file not known locally is an
// ordinary case.
bool FileDBModule::GetFileByFileGUID(const std::string& guid, const std::shared_ptr<File>& file) {
  DatabaseHelper* db = d->databaseHelper;
  // Set from inside the callback, so that after the select a row that was too short can still be
  // told from one that was read.
  bool shortRow = false;
  const auto read = [&](const SystemTool::Store::Row& row) {
    shortRow = row.size() < 25;
    return !shortRow && FileDBModulePrivate::FormattingFile(row, *file);
  };
  // A null file skips the query and counts as a failed one, because the callback dereferences it.
  const SystemTool::Store::SelectOneResult result =
      file ? SystemTool::Store::SelectOne(
                 db, SFormat("{0} where guid = {1};", d->selectPrefix, SystemTool::SqlText::Literal(guid)), read)
           : SystemTool::Store::SelectOneResult::kQueryFailed;
  if (result == SystemTool::Store::SelectOneResult::kQueryFailed) {
    OLOG_ERROR("%s", kFailure);
    return false;
  }
  if (result == SystemTool::Store::SelectOneResult::kNoRow || shortRow) OLOG_WARN("non-local,%s", guid);
  return result == SystemTool::Store::SelectOneResult::kRead;
}

// Collects the rows whose picture and thumbnail digests both match one of the default pairs. The
// list is emptied first, so earlier contents never mix with the result. False covers both a failed
// query and no match; only the log tells them apart.
bool FileDBModule::GetFileDefaultResource(std::list<std::shared_ptr<File>>& files) {
  files.clear();
  DatabaseHelper* db = d->databaseHelper;
  std::string where = "where ";
  for (int i = 0; i < 5; ++i) {
    // Goes before each pair but the first, giving "where (pair 0) or (pair 1)" and so on.
    if (i) where += " or ";
    where +=
        SFormat("(checkSum = {0} and thumbCheckSum = {1})", SystemTool::SqlText::Literal(kDefaultPictureDigests[i][0]),
                SystemTool::SqlText::Literal(kDefaultPictureDigests[i][1]));
  }
  const auto read = [](const SystemTool::Store::Row& row, std::shared_ptr<File>& file) {
    if (row.size() < 25) return false;
    file = std::make_shared<File>();
    FileDBModulePrivate::FormattingFile(row, *file);
    return true;
  };
  if (!SystemTool::Store::SelectAll<std::shared_ptr<File>>(db, d->selectPrefix + where + ";", read, files)) {
    OLOG_ERROR("%s", kFailure);
    return false;
  }
  if (files.empty()) {
    OLOG_INFO("non-local");
    return false;
  }
  return true;
}

bool FileDBModule::FileSetStatus(const std::string& guid, int32_t status) {
  DatabaseHelper* db = d->databaseHelper;
  if (!db || !db->Update(SFormat("update File set status = {0} where guid = {1};", status,
                                 SystemTool::SqlText::Literal(guid)))) {
    OLOG_ERROR("%s", kFailure);
    return false;
  }
  return true;
}

// Writes the same three columns as File::GetConfirmUpload. Other members changed in memory are not
// saved; that takes WriteCloudElementLocally.
bool FileDBModule::RefreshStatusandCloudDiskInformation(const std::shared_ptr<File>& file) {
  DatabaseHelper* db = d->databaseHelper;
  if (!db || !file ||
      !db->Update(SFormat("update File set status = {0}, metaid = {1}, uploadUrl = {2} where guid = {3};",
                          file->status, SystemTool::SqlText::Literal(file->metaId),
                          SystemTool::SqlText::Literal(file->uploadUrl), SystemTool::SqlText::Literal(file->guid)))) {
    OLOG_ERROR("%s", kFailure);
    return false;
  }
  return true;
}

bool FileDBModule::WriteCloudElementLocally(const std::shared_ptr<File>& file) {
  DatabaseHelper* db = d->databaseHelper;
  if (!db || !file) {
    OLOG_ERROR("%s", kFailure);
    return false;
  }
  // The lookup has to come before GetReplaceSQL, which needs op to choose between insert and
  // update. If the lookup fails, nothing is written.
  SQLOperatorType op = SQLOperatorType::Update;
  if (!db->Exists(file, op)) {
    OLOG_ERROR("%s", kFailure);
    return false;
  }
  if (!db->Update(file->GetReplaceSQL(op))) {
    OLOG_ERROR("failed to write the cloud element to the local. %s", file->guid);
    return false;
  }
  return true;
}

// Removes the row only. Files on disk, and Resource or Document rows whose fileID names this guid,
// are not touched here.
bool FileDBModule::DeleteFileRecord(const std::string& guid) {
  DatabaseHelper* db = d->databaseHelper;
  if (!db || !db->Update(SFormat("delete from File where guid = {0};", SystemTool::SqlText::Literal(guid)))) {
    OLOG_ERROR("Deletion failure");
    return false;
  }
  return true;
}

bool FileDBModule::SetFolderPath(const std::string& guid, const std::string& folderPath) {
  DatabaseHelper* db = d->databaseHelper;
  if (!db || !db->Update(SetFolderPathSql(guid, folderPath))) {
    OLOG_ERROR("%s", kFailure);
    return false;
  }
  return true;
}

// The folder path lives in the spare column ex1. File's insert and update do not name that column,
// so writing a cloud element over an existing row keeps the folder path.
std::string FileDBModule::SetFolderPathSql(const std::string& guid, const std::string& folderPath) {
  return SFormat("update File set ex1 = {0} where guid = {1};", SystemTool::SqlText::Literal(folderPath),
                 SystemTool::SqlText::Literal(guid));
}

}  // namespace SyncService
