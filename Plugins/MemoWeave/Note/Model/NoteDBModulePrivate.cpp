#include "Plugins/MemoWeave/Note/Model/NoteDBModulePrivate.h"

#include <cctype>
#include <locale>
#include <sstream>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/CellParse.h"
#include "base/LogHeader.h"

namespace SyncService {

namespace {

constexpr int32_t kGeneration1 = 1;
constexpr int32_t kGeneration2 = 2;
constexpr int32_t kGeneration3 = 3;
constexpr int32_t kTreeNotebookGeneration = 2;

// Local states derived from a row.
constexpr int32_t kStatusNormal = 0;
constexpr int32_t kStatusCreate = 1;
constexpr int32_t kStatusUpdate = 2;
constexpr int32_t kStatusRemove = 3;
constexpr int32_t kStatusDelete = 4;
constexpr int32_t kStatusAbnormal = 10;

constexpr int32_t kLive = 1;
constexpr int32_t kInRecycleBin = 0;
constexpr int32_t kPhysicallyDeleted = -1;

// An icon colour shorter than this is replaced.
constexpr std::size_t kShortestIconColor = 2;
const char* const kDefaultIconColor = "yellow";

enum NotebookCell : std::size_t {
  kNbId, kNbGuid, kNbDeleted, kNbUsn, kNbCreateTime, kNbUpdateTime, kNbName, kNbDefault, kNbIconColor, kNbDirty,
  kNbNameNew, kNbParentGuid, kNbSort, kNbType
};

enum TagCell : std::size_t {
  kTagId, kTagGuid, kTagDeleted, kTagUsn, kTagCreateTime, kTagUpdateTime, kTagNoteGuid, kTagName, kTagBgColor,
  kTagType, kTagDirty
};

// A row shorter than its column list reads its missing cells as empty.
const std::string& Cell(const std::vector<std::string>& row, std::size_t index) {
  static const std::string empty;
  return index < row.size() ? row[index] : empty;
}

int64_t Int64(const std::vector<std::string>& row, std::size_t index) {
  return SystemTool::CellParse::ToInt64(Cell(row, index));
}

int32_t Int32(const std::vector<std::string>& row, std::size_t index) {
  return SystemTool::CellParse::ToInt32(Cell(row, index));
}

// Leading blanks, an optional sign, digits and a decimal fraction; anything else reads as 0.
double Double(const std::vector<std::string>& row, std::size_t index) {
  const std::string& cell = Cell(row, index);
  std::size_t pos = 0;
  while (pos < cell.size() && std::isspace(static_cast<unsigned char>(cell[pos]))) ++pos;
  std::string number;
  if (pos < cell.size() && (cell[pos] == '+' || cell[pos] == '-')) number += cell[pos++];
  bool digits = false;
  while (pos < cell.size() && std::isdigit(static_cast<unsigned char>(cell[pos]))) {
    number += cell[pos++];
    digits = true;
  }
  if (pos < cell.size() && cell[pos] == '.') {
    number += cell[pos++];
    while (pos < cell.size() && std::isdigit(static_cast<unsigned char>(cell[pos]))) {
      number += cell[pos++];
      digits = true;
    }
  }
  if (!digits) return 0;
  std::istringstream in(number);
  in.imbue(std::locale::classic());
  double value = 0;
  if (!(in >> value)) return 0;
  return value;
}

// States 2 to 4 of a dirty, uploaded row; another deleted value keeps the current state.
int32_t StatusByDeleted(int32_t deleted, int32_t current) {
  switch (deleted) {
    case kLive: return kStatusUpdate;
    case kInRecycleBin: return kStatusRemove;
    case kPhysicallyDeleted: return kStatusDelete;
    default: return current;
  }
}

}  // namespace

NoteDBModulePrivate::NoteDBModulePrivate()
    : database(NoteControlInfo::GetInstance()->GetDatabaseHelper()),
      notebookColumns1(
          "select id, guid, deleted, updateSequenceNum, createTime, updateTime, name, defaultNoteBook, iconColor, "
          "dirty from NoteBook "),
      notebookColumns2(
          "select id, guid, deleted, updateSequenceNum, createTime, updateTime, name, defaultNoteBook, iconColor, "
          "dirty, nameNew, parentGuid, sort, type from NoteBook "),
      noteColumns1(
          "select id, guid, deleted, updateSequenceNum, createTime, updateTime, noteBookGuid, title, contentDigest, "
          "contentNote, originContent, thumbnail, importantLevel, bgColor, alarmTime, oldAlarmTime, encryptType, "
          "type, pictureMode, stickTop, stickTopTime, paperTexture, pageMargins, isReady, symbolCnf, contentKey, "
          "dirty from Note "),
      noteColumns2(
          "select id, guid, deleted, updateSequenceNum, createTime, updateTime, noteBookGuid, title, contentDigest, "
          "contentNote, originContent, thumbnail, importantLevel, bgColor, alarmTime, oldAlarmTime, encryptType, "
          "type, pictureMode, stickTop, stickTopTime, paperTexture, pageMargins, isReady, symbolCnf, contentKey, "
          "dirty, contentUpdateTime, attrUpdateTime, ex2, ex3 from Note "),
      noteColumns4(
          "select id, guid, deleted, updateSequenceNum, createTime, updateTime, noteBookGuid, title, contentDigest, "
          "contentNote, originContent, thumbnail, importantLevel, bgColor, alarmTime, oldAlarmTime, encryptType, "
          "type, pictureMode, stickTop, stickTopTime, paperTexture, pageMargins, isReady, symbolCnf, contentKey, "
          "dirty, contentUpdateTime, attrUpdateTime, ex2, ex3, syncLock, isAiNote from Note "),
      tagColumns(
          "select id, guid, deleted, updateSequenceNum, createTime, updateTime, noteGuid, name, bgColor, type, dirty "
          "from Tag "),
      resourceColumns1(
          "select id, guid, deleted, updateSequenceNum, createTime, updateTime, noteGuid, name, mime, resourceKey, "
          "domainAddr, resourceSize, resType, fileID, dirty, ex1 from Resource "),
      resourceColumns2(
          "select id, guid, deleted, updateSequenceNum, createTime, updateTime, noteGuid, name, mime, resourceKey, "
          "domainAddr, resourceSize, resType, fileID, dirty, ex1, sort from Resource "),
      resourceColumns3(
          "select id, guid, deleted, updateSequenceNum, createTime, updateTime, noteGuid, name, mime, resourceKey, "
          "domainAddr, resourceSize, resType, fileID, dirty, ex1, sort, syncProtocolVersion from Resource "),
      resourceColumns4(
          "select id, guid, deleted, updateSequenceNum, createTime, updateTime, noteGuid, name, mime, resourceKey, "
          "domainAddr, resourceSize, resType, fileID, dirty, ex1, sort, syncProtocolVersion, category from "
          "Resource ") {}

NoteDBModulePrivate::~NoteDBModulePrivate() = default;

const std::string& NoteDBModulePrivate::NotebookColumns(int32_t generation) const {
  return generation == kGeneration1 ? notebookColumns1 : notebookColumns2;
}

const std::string& NoteDBModulePrivate::NoteColumns(int32_t generation) const {
  if (generation == kGeneration1) return noteColumns1;
  if (generation == kGeneration2 || generation == kGeneration3) return noteColumns2;
  return noteColumns4;
}

const std::string& NoteDBModulePrivate::TagColumns(int32_t) const { return tagColumns; }

const std::string& NoteDBModulePrivate::ResourceColumns(int32_t generation) const {
  switch (generation) {
    case kGeneration1: return resourceColumns1;
    case kGeneration2: return resourceColumns2;
    case kGeneration3: return resourceColumns3;
    default: return resourceColumns4;
  }
}

bool NoteDBModulePrivate::FormattingNotebook(const std::vector<std::string>& row,
                                             const std::shared_ptr<Notebook>& notebook) {
  if (!notebook) {
    OLOG_ERROR("null notebook record");
    return false;
  }
  Notebook& nb = *notebook;
  nb.id = Int64(row, kNbId);
  nb.guid = Cell(row, kNbGuid);
  nb.deleted = Int32(row, kNbDeleted);
  nb.updateSequenceNum = Int64(row, kNbUsn);
  nb.createTime = Int64(row, kNbCreateTime);
  nb.updateTime = Int64(row, kNbUpdateTime);
  nb.name = Cell(row, kNbName);
  nb.defaultNoteBook = Int32(row, kNbDefault) == 1;
  nb.iconColor = Cell(row, kNbIconColor);
  if (nb.iconColor.size() < kShortestIconColor) {
    OLOG_WARN("%s .iconColor is empty", nb.guid);
    nb.iconColor = kDefaultIconColor;
  }
  nb.dirty = Int32(row, kNbDirty);
  if (NoteControlInfo::NotebookVersion >= kTreeNotebookGeneration) {
    if (auto tree = std::dynamic_pointer_cast<Notebook2>(notebook)) {
      tree->nameNew = Cell(row, kNbNameNew);
      tree->parentGuid = Cell(row, kNbParentGuid);
      tree->sort = Double(row, kNbSort);
      tree->type = Int32(row, kNbType);
    }
  }
  if (nb.dirty == 0) {
    nb.localDataStatus = kStatusNormal;
  } else if (nb.updateSequenceNum < 1) {
    nb.localDataStatus = kStatusCreate;
  } else {
    nb.localDataStatus = StatusByDeleted(nb.deleted, nb.localDataStatus);
  }
  return true;
}

bool NoteDBModulePrivate::FormattingTag(const std::vector<std::string>& row, const std::shared_ptr<Tag>& tag) {
  if (!tag) {
    OLOG_ERROR("null tag record");
    return false;
  }
  Tag& t = *tag;
  t.id = Int64(row, kTagId);
  t.guid = Cell(row, kTagGuid);
  t.deleted = Int32(row, kTagDeleted);
  t.updateSequenceNum = Int64(row, kTagUsn);
  t.createTime = Int64(row, kTagCreateTime);
  t.updateTime = Int64(row, kTagUpdateTime);
  t.noteGuid = Cell(row, kTagNoteGuid);
  t.name = Cell(row, kTagName);
  t.bgColor = Cell(row, kTagBgColor);
  t.type = Int32(row, kTagType);
  t.dirty = Int32(row, kTagDirty);
  if (t.dirty == 0) {
    t.localDataStatus = kStatusNormal;
  } else if (t.updateSequenceNum < 1) {
    // Removed before it was ever uploaded: nothing the cloud could take.
    if (t.deleted != kLive) {
      t.localDataStatus = kStatusAbnormal;
      OLOG_WARN("usn<1 && deleted<1 tag:%s name:%s", t.guid, t.name);
    } else {
      t.localDataStatus = kStatusCreate;
    }
  } else {
    t.localDataStatus = StatusByDeleted(t.deleted, t.localDataStatus);
  }
  return true;
}

}  // namespace SyncService
