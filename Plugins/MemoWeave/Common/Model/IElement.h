#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "base/SqlStatement.h"

namespace SyncService {

class File;

// Kind of a stored record; the numbers travel in window messages.
enum class NoteElementType : int32_t {
  Notebook = 1,
  Note = 2,
  Tag = 3,
  Resource = 4,
  ToDo = 5,
  Document = 6,
  File = 7,
};

// Kind of statement asked of GetReplaceSQL.
enum class SQLOperatorType : int32_t {
  Insert = 0,
  Update = 1,
  UploadWriteBack = 2,
  MarkDirtyIfNewer = 3,
};

// Base of every record kept as one row of NoteSync.db.
class IElement {
 public:
  explicit IElement(NoteElementType elementType);
  virtual ~IElement();
  virtual std::string GetReplaceSQL(SQLOperatorType op) = 0;
  // GetReplaceSQL's statement with its values bound: the same text once rendered. Batches of many
  // rows of one form then compile the form once.
  virtual SystemTool::SqlStatement GetReplaceStatement(SQLOperatorType op);
  virtual std::string GetExists() = 0;
  virtual std::string GetSetSQL(const std::string& column, const std::string& value, bool quoted,
                                const std::string& extra) = 0;

  // Where the cloud-disk file of this element goes: fills the file's location and cloud references
  // from this element. False, with the file unchanged, when a cloud-given name would not make a
  // path inside baseDir. An element that owns no file leaves the file as it is.
  virtual bool PlaceFile(File& file, const std::string& baseDir) const;
  // Values of deleted, as the cloud sends them and the rows keep them.
  static constexpr int32_t kDeletedLive = 1;
  static constexpr int32_t kDeletedRecycled = 0;  // in the recycle bin
  static constexpr int32_t kDeletedGone = -1;     // deleted for good
  // Values of localDataStatus: what the next upload has to do with the record.
  static constexpr int32_t kStatusClean = 0;
  static constexpr int32_t kStatusCreate = 1;
  static constexpr int32_t kStatusUpdate = 2;
  static constexpr int32_t kStatusRemove = 3;     // into the recycle bin
  static constexpr int32_t kStatusDelete = 4;     // for good
  static constexpr int32_t kStatusAbnormal = 10;  // a row that is never uploaded

  // Appends element unless an element with the same guid is listed already (first one wins).
  static void PushElement(const std::shared_ptr<IElement>& element, std::list<std::shared_ptr<IElement>>* list);

  NoteElementType type;
  int64_t id = -1;
  std::string guid;
  int32_t deleted = kDeletedLive;
  int64_t updateSequenceNum = 0;
  int64_t createTime = 0;
  int64_t updateTime = 0;
  int32_t localDataStatus = kStatusClean;
  int32_t version = 0;

 protected:
  // The two shared statement shapes, for the table of the concrete class.
  std::string ExistsSQL(const char* table) const;
  std::string SetSQL(const char* table, const std::string& column, const std::string& value, bool quoted) const;
};

}  // namespace SyncService
