/*
 * Turns rows of the four note tables into records and works out for each record what the sync
 * still has to do with it. The constructor takes the shared database helper and sets up the column
 * lists; the Columns methods pick one of them by table generation, and the enums name the
 * positions of its cells. The list methods pass a select to BuildList, which makes a new record
 * per row and lets the matching row method fill it. That method copies the cells and then derives
 * localDataStatus. Cells are found by position alone, so column list, enum and row method must
 * change together.
 */
#include "Plugins/MemoWeave/Note/Model/NoteDBModulePrivate.h"

#include <cctype>
#include <locale>
#include <sstream>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/DatabaseHelper.h"
#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "base/CellParse.h"
#include "base/LogHeader.h"
#include "base/Store/Select.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

// First generation whose notebook rows carry nameNew, parentGuid, sort and type. It has to agree
// with NotebookColumns, which selects these four for every generation but the first.
constexpr int32_t kTreeNotebookGeneration = 2;

// An icon colour shorter than this is replaced.
constexpr std::size_t kShortestIconColor = 2;

// Positions in the notebook select, counted from 0 in the order of the column lists. Both lists
// share the first ten, up to kNbDirty; kNbNameNew, at 10, starts the part found only in the longer
// list. A column put in the middle would shift all later ones, so a new one belongs at the end.
enum NotebookCell : std::size_t {
  kNbId, kNbGuid, kNbDeleted, kNbUsn, kNbCreateTime, kNbUpdateTime, kNbName, kNbDefault, kNbIconColor, kNbDirty,
  kNbNameNew, kNbParentGuid, kNbSort, kNbType
};

// Same order as tagColumns, the single list that serves every tag generation.
enum TagCell : std::size_t {
  kTagId, kTagGuid, kTagDeleted, kTagUsn, kTagCreateTime, kTagUpdateTime, kTagNoteGuid, kTagName, kTagBgColor,
  kTagType, kTagDirty
};

// One enum serves all three note lists, because each longer list only appends: the first ends with
// kNoteDirty at 26, the second with kNoteEx3 at 30 and the last with kNoteIsAiNote at 32.
enum NoteCell : std::size_t {
  kNoteId, kNoteGuid, kNoteDeleted, kNoteUsn, kNoteCreateTime, kNoteUpdateTime, kNoteNotebookGuid, kNoteTitle,
  kNoteContentDigest, kNoteContentNote, kNoteOriginContent, kNoteThumbnail, kNoteImportantLevel, kNoteBgColor,
  kNoteAlarmTime, kNoteOldAlarmTime, kNoteEncryptType, kNoteType, kNotePictureMode, kNoteStickTop,
  kNoteStickTopTime, kNotePaperTexture, kNotePageMargins, kNoteIsReady, kNoteSymbolCnf, kNoteContentKey,
  kNoteDirty, kNoteContentUpdateTime, kNoteAttrUpdateTime, kNoteEx2, kNoteEx3, kNoteSyncLock, kNoteIsAiNote
};

// Each newer resource list adds one column at the end: sort at 16, syncProtocolVersion at 17,
// category at 18. Rows from a shorter list end earlier, and Cell covers the gap.
enum ResourceCell : std::size_t {
  kResId, kResGuid, kResDeleted, kResUsn, kResCreateTime, kResUpdateTime, kResNoteGuid, kResName, kResMime,
  kResKey, kResDomainAddr, kResSize, kResType, kResFileId, kResDirty, kResEx1, kResSort, kResSyncProtocolVersion,
  kResCategory
};

// A guid this short cannot be a real one; the row is kept but left out as abnormal.
constexpr std::size_t kShortestNoteGuid = 6;
// The contentKey of a note in every case but one: an empty contentNote beside a filled
// originContent gives kNoContent. Two empty texts also give this value.
constexpr int32_t kHasContent = -1;
// Stands in for an empty ex3, so that readers of the record find a number there.
const char* const kEmptyConflictTime = "0";

// A row shorter than its column list reads its missing cells as empty.
const std::string& Cell(const std::vector<std::string>& row, std::size_t index) {
  // Static because the function returns a reference: a local string would be gone before the
  // caller reads it.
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
  // Collects only what fits the pattern and stops at the first other character. For example, "
  // -12.50 pt" collects "-12.50" and gives -12.5, while "1e3" gives 1 because exponents are not
  // read.
  std::string number;
  if (pos < cell.size() && (cell[pos] == '+' || cell[pos] == '-')) number += cell[pos++];
  // Tells a number from a lone sign or point: "-" and "-." collect characters but no digit and so
  // give 0. Digits on one side of the point are enough, as in ".5" or "5.".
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
  // A new stream takes the global locale, which may use a comma as decimal point; "2.5" would then
  // be read as 2. The classic locale always uses the point.
  in.imbue(std::locale::classic());
  double value = 0;
  // Reached with digits in hand, the read can still fail when the number is too large for a
  // double; this also gives 0.
  if (!(in >> value)) return 0;
  return value;
}

// States 2 to 4 of a dirty, uploaded row; another deleted value keeps the current state.
int32_t StatusByDeleted(int32_t deleted, int32_t current) {
  // Used for notebooks, tags and resources. FormattingNote decides for itself, since a recycled
  // note counts as an update there and not as a removal.
  switch (deleted) {
    case IElement::kDeletedLive: return IElement::kStatusUpdate;
    case IElement::kDeletedRecycled: return IElement::kStatusRemove;
    case IElement::kDeletedGone: return IElement::kStatusDelete;
    default: return current;
  }
}

}  // namespace

// The helper is held as a plain pointer and is shared with other users, so the destructor releases
// nothing. Each column text ends with a space after the table name, which lets a where or order
// clause be appended directly.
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

// Generation 3 has no list of its own and reads the columns of generation 2. Any value outside 1
// to 3 gets the longest list.
const std::string& NoteDBModulePrivate::NoteColumns(int32_t generation) const {
  if (generation == kGeneration1) return noteColumns1;
  if (generation == kGeneration2 || generation == kGeneration3) return noteColumns2;
  return noteColumns4;
}

// The generation is ignored, since tags have one layout; the parameter keeps the four methods
// alike.
const std::string& NoteDBModulePrivate::TagColumns(int32_t) const { return tagColumns; }

// An unknown generation falls to the longest list, whose select fails on a table that lacks one of
// the newer columns.
const std::string& NoteDBModulePrivate::ResourceColumns(int32_t generation) const {
  switch (generation) {
    case kGeneration1: return resourceColumns1;
    case kGeneration2: return resourceColumns2;
    case kGeneration3: return resourceColumns3;
    default: return resourceColumns4;
  }
}

// Fills the record from one row and returns false only for a null record. Missing cells are no
// failure: they read as empty.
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
  // Catches an empty colour as well as a single character. Only the record gets the default; the
  // table row keeps its value.
  if (nb.iconColor.size() < kShortestIconColor) {
    OLOG_WARN("%s .iconColor is empty", nb.guid);
    nb.iconColor = kDefaultIconColor;
  }
  nb.dirty = Int32(row, kNbDirty);
  // Both tests are needed: the version says whether the row has the tree cells, the cast whether
  // the record has fields for them. Without the first, a short row would overwrite the tree fields
  // with empty values.
  if (NoteControlInfo::NotebookVersion >= kTreeNotebookGeneration) {
    if (auto tree = std::dynamic_pointer_cast<Notebook2>(notebook)) {
      tree->nameNew = Cell(row, kNbNameNew);
      tree->parentGuid = Cell(row, kNbParentGuid);
      tree->sort = Double(row, kNbSort);
      tree->type = Int32(row, kNbType);
    }
  }
  // The order of the tests matters. With dirty 0 the row is clean whatever else it holds; with
  // dirty 1 and updateSequenceNum 0 it is a create, and deleted is not looked at; with dirty 1 and
  // updateSequenceNum 7 deleted decides.
  if (nb.dirty == 0) {
    nb.localDataStatus = IElement::kStatusClean;
  } else if (nb.updateSequenceNum < 1) {
    nb.localDataStatus = IElement::kStatusCreate;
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
  // A dirty tag with updateSequenceNum 0 is a create only while it is live; from updateSequenceNum
  // 1 on, StatusByDeleted chooses between update, remove and delete.
  if (t.dirty == 0) {
    t.localDataStatus = IElement::kStatusClean;
  } else if (t.updateSequenceNum < 1) {
    // Removed before it was ever uploaded: nothing the cloud could take.
    if (t.deleted != IElement::kDeletedLive) {
      t.localDataStatus = IElement::kStatusAbnormal;
      OLOG_WARN("usn<1 && deleted<1 tag:%s name:%s", t.guid, t.name);
    } else {
      t.localDataStatus = IElement::kStatusCreate;
    }
  } else {
    t.localDataStatus = StatusByDeleted(t.deleted, t.localDataStatus);
  }
  return true;
}

bool NoteDBModulePrivate::FormattingNote(const std::vector<std::string>& row, const std::shared_ptr<Note>& note) {
  if (!note) {
    OLOG_ERROR("null note record");
    return false;
  }
  Note& n = *note;
  n.id = Int64(row, kNoteId);
  n.guid = Cell(row, kNoteGuid);
  n.deleted = Int32(row, kNoteDeleted);
  n.updateSequenceNum = Int64(row, kNoteUsn);
  n.createTime = Int64(row, kNoteCreateTime);
  n.updateTime = Int64(row, kNoteUpdateTime);
  n.noteBookGuid = Cell(row, kNoteNotebookGuid);
  n.title = Cell(row, kNoteTitle);
  n.contentDigest = Cell(row, kNoteContentDigest);
  n.contentNote = Cell(row, kNoteContentNote);
  n.originContent = Cell(row, kNoteOriginContent);
  n.thumbnail = Cell(row, kNoteThumbnail);
  n.importantLevel = Int32(row, kNoteImportantLevel);
  n.bgColor = Cell(row, kNoteBgColor);
  n.alarmTime = Int64(row, kNoteAlarmTime);
  n.oldAlarmTime = Int64(row, kNoteOldAlarmTime);
  n.encryptType = Int32(row, kNoteEncryptType);
  n.type = Int32(row, kNoteType);
  n.pictureMode = Int32(row, kNotePictureMode);
  n.stickTop = Int32(row, kNoteStickTop);
  n.stickTopTime = Int64(row, kNoteStickTopTime);
  n.paperTexture = Cell(row, kNotePaperTexture);
  n.pageMargins = Cell(row, kNotePageMargins);
  n.isReady = Int32(row, kNoteIsReady);
  n.symbolCnf = Cell(row, kNoteSymbolCnf);
  n.dirty = Int32(row, kNoteDirty);
  // Generation 1 rows end at dirty, so the later cells are read only from generation 2 on. The two
  // times need a Note2 record, while ex2 and ex3 are fields of every note.
  if (NoteControlInfo::NoteVersion >= kGeneration2) {
    if (auto n2 = std::dynamic_pointer_cast<Note2>(note)) {
      n2->contentUpdateTime = Int64(row, kNoteContentUpdateTime);
      n2->attrUpdateTime = Int64(row, kNoteAttrUpdateTime);
    }
    n.ex2 = Cell(row, kNoteEx2);
    n.ex3 = Cell(row, kNoteEx3);
    if (n.ex3.empty()) n.ex3 = kEmptyConflictTime;
  }
  // Generations 2 and 3 select neither syncLock nor isAiNote, so these fields stay as the record
  // was made.
  if (NoteControlInfo::NoteVersion >= kGeneration4) {
    if (auto n4 = std::dynamic_pointer_cast<Note4>(note)) {
      n4->syncLock = Int32(row, kNoteSyncLock);
      n4->isAiNote = Int32(row, kNoteIsAiNote);
    }
  }
  // Only the origin content tells the upload there is something; the stored column is stale.
  n.contentKey = (n.contentNote.empty() && !n.originContent.empty()) ? kNoContent : kHasContent;
  // Tested before dirty, so a guid of five characters or fewer makes even an unchanged note
  // abnormal.
  if (n.guid.size() < kShortestNoteGuid) {
    OLOG_ERROR("note.GUID empty");
    n.localDataStatus = IElement::kStatusAbnormal;
  } else if (n.dirty == 0) {
    n.localDataStatus = IElement::kStatusClean;
  } else if (n.updateSequenceNum <= 0) {
    n.localDataStatus = IElement::kStatusCreate;
  } else if (n.deleted == IElement::kDeletedLive || n.deleted == IElement::kDeletedRecycled) {
    // The recycle bin is a note attribute on the server: moving there is an update.
    n.localDataStatus = IElement::kStatusUpdate;
  } else if (n.deleted == IElement::kDeletedGone) {
    // There is no final else: a dirty, uploaded note with some other deleted value keeps the
    // status it came with.
    n.localDataStatus = IElement::kStatusDelete;
  }
  return true;
}

bool NoteDBModulePrivate::FormattingResource(const std::vector<std::string>& row,
                                             const std::shared_ptr<Resource>& resource) {
  if (!resource) {
    OLOG_ERROR("null resource record");
    return false;
  }
  Resource& r = *resource;
  r.id = Int64(row, kResId);
  r.guid = Cell(row, kResGuid);
  r.deleted = Int32(row, kResDeleted);
  r.updateSequenceNum = Int64(row, kResUsn);
  r.createTime = Int64(row, kResCreateTime);
  r.updateTime = Int64(row, kResUpdateTime);
  r.noteGuid = Cell(row, kResNoteGuid);
  r.name = Cell(row, kResName);
  r.mime = Cell(row, kResMime);
  r.resourceKey = Cell(row, kResKey);
  r.domainAddr = Cell(row, kResDomainAddr);
  r.resourceSize = Int64(row, kResSize);
  r.resType = Int32(row, kResType);
  r.fileID = Cell(row, kResFileId);
  r.dirty = Int32(row, kResDirty);
  r.ex1 = Cell(row, kResEx1);
  // No version is tested here; the record's type alone decides which extra fields are filled. If
  // the row is shorter than that type expects, Cell hands the parser an empty text.
  if (auto r2 = std::dynamic_pointer_cast<Resource2>(resource)) r2->sort = Int32(row, kResSort);
  if (auto r3 = std::dynamic_pointer_cast<Resource3>(resource)) {
    r3->syncProtocolVersion = Int32(row, kResSyncProtocolVersion);
  }
  if (auto r4 = std::dynamic_pointer_cast<Resource4>(resource)) r4->category = Int32(row, kResCategory);
  // Same order of tests as for tags: clean first, then never uploaded, and only then the deleted
  // mark of an uploaded row.
  if (r.dirty == 0) {
    r.localDataStatus = IElement::kStatusClean;
  } else if (r.updateSequenceNum < 1) {
    // Removed before it was ever uploaded: nothing the cloud could take.
    if (r.deleted != IElement::kDeletedLive) {
      r.localDataStatus = IElement::kStatusAbnormal;
      OLOG_WARN("usn<1 && deleted<1 resource:%s name:%s", r.guid, r.name);
    } else {
      r.localDataStatus = IElement::kStatusCreate;
    }
  } else {
    r.localDataStatus = StatusByDeleted(r.deleted, r.localDataStatus);
  }
  return true;
}

namespace {

// Runs the select and turns every row into one new record; the row reader's result is not used.
template <typename Record, typename Make, typename Fill>
bool BuildList(DatabaseHelper* db, const std::string& sql, std::list<std::shared_ptr<Record>>& out, Make make,
               Fill fill) {
  // Emptied before the select, so records of an earlier call never mix with the new ones.
  out.clear();
  // Every row gets its own record, because the list holds shared pointers and a reused object
  // would show the last row everywhere. It always reports success, so abnormal rows stay in the
  // list and callers have to check localDataStatus.
  const auto read = [&](const SystemTool::Store::Row& row, std::shared_ptr<Record>& record) {
    record = make();
    fill(row, record);
    return true;
  };
  if (SystemTool::Store::SelectAll<std::shared_ptr<Record>>(db, sql, read, out)) return true;
  // The helper may be null here, so its failure text is read only when there is one.
  OLOG_ERROR("%s", db ? db->failureText : "Database operation failure.");
  return false;
}

}  // namespace

// The select must begin with the column list for the current NotebookVersion, since that version
// also picks the record type and the cells read. Another column order would fill the wrong fields
// without an error.
bool NoteDBModulePrivate::FormattingNotebooks(const std::string& sql,
                                              std::list<std::shared_ptr<Notebook>>& notebooks) {
  return BuildList(
      database, sql, notebooks, [] { return NoteElementFactory::MakeNotebook(NoteControlInfo::NotebookVersion); },
      [this](const std::vector<std::string>& row, const std::shared_ptr<Notebook>& r) { FormattingNotebook(row, r); });
}

// The record type follows NoteVersion, so the select has to use NoteColumns of the same
// generation.
bool NoteDBModulePrivate::FormattingNotes(const std::string& sql, std::list<std::shared_ptr<Note>>& notes) {
  return BuildList(
      database, sql, notes, [] { return NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion); },
      [this](const std::vector<std::string>& row, const std::shared_ptr<Note>& r) { FormattingNote(row, r); });
}

// Makes plain Tag records without the factory, as tags have no variants by generation.
bool NoteDBModulePrivate::FormattingTags(const std::string& sql, std::list<std::shared_ptr<Tag>>& tags) {
  return BuildList(
      database, sql, tags, [] { return std::make_shared<Tag>(); },
      [this](const std::vector<std::string>& row, const std::shared_ptr<Tag>& r) { FormattingTag(row, r); });
}

// MakeResource picks the type by ResourceVersion, and the casts in FormattingResource then fill
// just the fields that type has.
bool NoteDBModulePrivate::FormattingResources(const std::string& sql,
                                              std::list<std::shared_ptr<Resource>>& resources) {
  return BuildList(
      database, sql, resources, [] { return NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion); },
      [this](const std::vector<std::string>& row, const std::shared_ptr<Resource>& r) { FormattingResource(row, r); });
}

}  // namespace SyncService
