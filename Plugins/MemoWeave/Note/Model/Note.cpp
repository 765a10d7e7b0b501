/*
 * Turns a note record into the SQL that stores it as one row of table Note, for the four schema
 * generations that share the table. GetReplaceStatement picks the statement for an operator and
 * binds the record's fields; GetReplaceSQL renders the same statement to text, so the two cannot
 * drift apart. Insert and Update write the record's fields, while UploadWriteBack and
 * MarkDirtyIfNewer touch only the few columns that track an upload. Building any of these
 * statements also changes the record, because isReady is set to 0 first. Nothing here runs SQL;
 * the caller executes the result.
 */
#include "Plugins/MemoWeave/Note/Model/Note.h"

#include "Plugins/MemoWeave/Common/Model/BoundSql.h"
#include "base/SFormat.h"
#include "base/SqlText.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {

// Every statement a record builds writes this into isReady.
constexpr int32_t kWrittenReady = 0;


// Sets dirty only where the stored row is newer than this record: with updateTime 100 in the
// record, a row at 150 becomes dirty and a row at 100 stays as it is. UploadWriteBack clears dirty
// without looking at updateTime, so when both are run for one note this one has to come second, or
// the write-back would wipe the mark.
std::string MarkDirtySQL(const Note& note) {
  return SFormat("update Note set dirty = 1 where guid = {0} and updateTime > {1};", SystemTool::SqlText::Literal(note.guid), note.updateTime);
}

// Operators 2 and 3 of generations 2 and 3; generation 4 also unlocks on the write-back.
std::string LaterGenerationsSharedSQL(const Note& note, SQLOperatorType op) {
  // The row's originContent is taken from the record's contentNote, while the contentNote column
  // is left alone. The record therefore has to hold the note's text at this point: an empty
  // contentNote empties originContent.
  if (op == SQLOperatorType::UploadWriteBack) {
    return SFormat(
        "update Note set  updateSequenceNum = {0},  dirty = 0, isReady = 0, originContent = {1} where guid = "
        "{2};",
        note.updateSequenceNum, SystemTool::SqlText::Literal(note.contentNote), SystemTool::SqlText::Literal(note.guid));
  }
  if (op == SQLOperatorType::MarkDirtyIfNewer) return MarkDirtySQL(note);
  // Insert and Update have their own cases in the callers and do not come here. An operator
  // without a statement gives an empty text.
  return std::string();
}

}  // namespace

// Base constructors run first, so a Note4 is set to generation 1, 2, 3 and then 4; the last
// assignment is the one that stays.
Note::Note() : IElement(NoteElementType::Note) { version = kGeneration1; }

Note::~Note() = default;

// Each placeholder number is a position in the argument list, counted from 0. Putting a new field
// in the middle of the list shifts the number of every later one, so the text and the list have to
// be changed together.
SystemTool::SqlStatement Note::GetReplaceStatement(SQLOperatorType op) {
  // Has to come before the switch, because Insert and Update bind the member and a new record
  // starts with isReady 1.
  isReady = kWrittenReady;
  switch (op) {
    case SQLOperatorType::Insert:
      // dirty is the fixed 0 between {22} and {23}, whatever the record's own dirty says, so the
      // new row does not count as a local change. That is why 26 columns go with 25 arguments.
      return BoundSql(
          "insert into Note(guid, deleted, updateSequenceNum, createTime, updateTime, noteBookGuid, type, title, "
          "contentDigest, contentNote, originContent, thumbnail, importantLevel, bgColor, alarmTime, oldAlarmTime, "
          "encryptType, pictureMode, stickTop, stickTopTime, paperTexture, pageMargins, symbolCnf, dirty, isReady, "
          "localDataStatus) values({0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, "
          "{12}, {13}, {14}, {15}, {16}, {17}, {18}, {19}, {20}, {21}, {22}, 0, {23}, {24});",
          {SqlArg::Text(guid), deleted, updateSequenceNum, createTime, updateTime, SqlArg::Text(noteBookGuid), type,
           SqlArg::Text(title), SqlArg::Text(contentDigest), SqlArg::Text(contentNote), SqlArg::Text(originContent),
           SqlArg::Text(thumbnail), importantLevel, SqlArg::Text(bgColor), alarmTime, oldAlarmTime, encryptType,
           pictureMode, stickTop, stickTopTime, SqlArg::Text(paperTexture), SqlArg::Text(pageMargins),
           SqlArg::Text(symbolCnf), isReady, localDataStatus});
    case SQLOperatorType::Update:
      // dirty is not in the list, so a row with dirty 1 keeps it through this update. createTime,
      // originContent and localDataStatus come from the record here. The later generations leave
      // createTime alone, copy contentNote into originContent and write localDataStatus as 0.
      return BoundSql(
          "update Note set deleted = {0}, updateSequenceNum = {1}, createTime = {2}, updateTime = {3}, noteBookGuid "
          "= {4}, type = {5}, title = {6}, contentDigest = {7}, contentNote = {8}, originContent = {9}, "
          "thumbnail = {10}, importantLevel = {11}, bgColor = {12}, alarmTime = {13}, oldAlarmTime = {14}, "
          "encryptType = {15}, pictureMode = {16}, stickTop = {17}, stickTopTime = {18}, paperTexture = {19}, "
          "pageMargins = {20}, isReady = {21}, localDataStatus = {22}, symbolCnf = {23} where guid = {24};",
          {deleted, updateSequenceNum, createTime, updateTime, SqlArg::Text(noteBookGuid), type, SqlArg::Text(title),
           SqlArg::Text(contentDigest), SqlArg::Text(contentNote), SqlArg::Text(originContent),
           SqlArg::Text(thumbnail), importantLevel, SqlArg::Text(bgColor), alarmTime, oldAlarmTime, encryptType,
           pictureMode, stickTop, stickTopTime, SqlArg::Text(paperTexture), SqlArg::Text(pageMargins), isReady,
           localDataStatus, SqlArg::Text(symbolCnf), SqlArg::Text(guid)});
    // Stores the new updateSequenceNum and clears dirty in one statement. originContent stays as
    // it was, which is where this generation differs from the later ones.
    case SQLOperatorType::UploadWriteBack:
      return BoundSql(
          "update Note set  updateSequenceNum = {0}, dirty = 0, isReady = 0 where guid = {1};",
          {updateSequenceNum, SqlArg::Text(guid)});
    // The text already holds its values as literals, so it is wrapped without arguments.
    case SQLOperatorType::MarkDirtyIfNewer:
      return SystemTool::SqlStatement(MarkDirtySQL(*this));
  }
  return SystemTool::SqlStatement(std::string());
}

// The qualified call bypasses virtual dispatch, so this text matches Note's own statement even on
// an object of a later generation. That is why each generation overrides both methods: a class
// that overrode only GetReplaceStatement would still render its parent's SQL here.
std::string Note::GetReplaceSQL(SQLOperatorType op) { return Note::GetReplaceStatement(op).Render(); }

// All four generations live in table Note, so the later classes inherit this check and GetSetSQL
// unchanged.
std::string Note::GetExists() { return ExistsSQL(kNoteTable); }

// The last parameter belongs to the interface and plays no part for a note. Unlike the replace
// statements, this leaves the record's isReady as it is.
std::string Note::GetSetSQL(const std::string& column, const std::string& value, bool isString,
                            const std::string&) {
  // A quoted value is a text literal like any other: quoted by the one helper.
  return SetSQL(kNoteTable, column, value, isString);
}

// Gives the byte length of contentNote instead of its text; guid and title appear in full.
std::string Note::DisPlayInfo() {
  return SFormat("note guid:{0} deleted:{1} localDataStatus:{2} content.size:{3} title:{4}", guid, deleted,
                 localDataStatus, contentNote.size(), title);
}

Note2::Note2() { version = kGeneration2; }

Note2::~Note2() = default;

SystemTool::SqlStatement Note2::GetReplaceStatement(SQLOperatorType op) {
  isReady = kWrittenReady;
  switch (op) {
    case SQLOperatorType::Insert:
      // {23} is used twice, once as the number for contentUpdateTime and once inside quotes for
      // ex2: a time of 1500 is stored as the number and as the text '1500', so a new row starts
      // with the two in agreement. contentNote is bound twice as well, at {9} and {10}, and the
      // record's own originContent is not read. dirty, isReady and localDataStatus are fixed
      // zeros.
      return BoundSql(
          "insert into Note(guid, deleted, updateSequenceNum, createTime, updateTime, noteBookGuid, type, title, "
          "contentDigest, contentNote, originContent, thumbnail, importantLevel, bgColor, alarmTime, oldAlarmTime, "
          "encryptType, pictureMode, stickTop, stickTopTime, paperTexture, symbolCnf, dirty, isReady, "
          "localDataStatus, pageMargins, contentUpdateTime, attrUpdateTime, ex3, ex2) values({0}, {1}, {2}, {3}, "
          "{4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}, {13}, {14}, {15}, {16}, {17}, {18}, {19}, "
          "{20}, {21}, 0, 0, 0, {22}, {23}, {24}, {25}, '{23}');",
          {SqlArg::Text(guid), deleted, updateSequenceNum, createTime, updateTime, SqlArg::Text(noteBookGuid), type,
           SqlArg::Text(title), SqlArg::Text(contentDigest), SqlArg::Text(contentNote), SqlArg::Text(contentNote),
           SqlArg::Text(thumbnail), importantLevel, SqlArg::Text(bgColor), alarmTime, oldAlarmTime, encryptType,
           pictureMode, stickTop, stickTopTime, SqlArg::Text(paperTexture), SqlArg::Text(symbolCnf),
           SqlArg::Text(pageMargins), contentUpdateTime, attrUpdateTime, SqlArg::Text(ex3)});
    case SQLOperatorType::Update:
      // createTime is left out, so the row keeps the one it was inserted with. ex2 is set from
      // {22} together with contentUpdateTime, which brings the two into agreement again.
      // localDataStatus becomes 0 whatever the record holds, and dirty is not touched.
      return BoundSql(
          "update Note set deleted = {0}, updateSequenceNum = {1}, updateTime = {2}, noteBookGuid = {3}, type = "
          "{4}, title = {5}, contentDigest = {6}, contentNote = {7}, originContent = {8}, thumbnail = {9}, "
          "importantLevel = {10}, bgColor = {11}, alarmTime = {12}, oldAlarmTime = {13}, encryptType = {14}, "
          "pictureMode = {15}, stickTop = {16}, stickTopTime = {17}, paperTexture = {18}, isReady = {19}, "
          "localDataStatus = 0, symbolCnf = {20}, pageMargins = {21}, contentUpdateTime = {22}, attrUpdateTime = "
          "{23}, ex3 = {24}, ex2 = '{22}' where guid = {25};",
          {deleted, updateSequenceNum, updateTime, SqlArg::Text(noteBookGuid), type, SqlArg::Text(title),
           SqlArg::Text(contentDigest), SqlArg::Text(contentNote), SqlArg::Text(contentNote), SqlArg::Text(thumbnail),
           importantLevel, SqlArg::Text(bgColor), alarmTime, oldAlarmTime, encryptType, pictureMode, stickTop,
           stickTopTime, SqlArg::Text(paperTexture), isReady, SqlArg::Text(symbolCnf), SqlArg::Text(pageMargins),
           contentUpdateTime, attrUpdateTime, SqlArg::Text(ex3), SqlArg::Text(guid)});
    default:
      // The shared statements read only fields that Note itself declares, so generations 2 and 3
      // can both use them.
      return SystemTool::SqlStatement(LaterGenerationsSharedSQL(*this, op));
  }
}

std::string Note2::GetReplaceSQL(SQLOperatorType op) { return Note2::GetReplaceStatement(op).Render(); }

// Writes ex2 alone, as decimal text like the two statements above. The contentUpdateTime column
// stays as it is, so the record has to hold the confirmed time when this is called.
std::string Note2::GetUpdateLastContentUpdateTime() {
  return SFormat("update Note set ex2 = {0} where guid = {1};",
                 SystemTool::SqlText::Literal(std::to_string(contentUpdateTime)), SystemTool::SqlText::Literal(guid));
}

Note3::Note3() { version = kGeneration3; }

Note3::~Note3() = default;

SystemTool::SqlStatement Note3::GetReplaceStatement(SQLOperatorType op) {
  isReady = kWrittenReady;
  switch (op) {
    case SQLOperatorType::Insert:
      // Generation 2's insert with syncProtocolVersion added as {26}; it stands before ex2 in the
      // column list, and ex2 again reuses {23}. hdwContent is not listed, so a new row gets that
      // column's default.
      return BoundSql(
          "insert into Note(guid, deleted, updateSequenceNum, createTime, updateTime, noteBookGuid, type, title, "
          "contentDigest, contentNote, originContent, thumbnail, importantLevel, bgColor, alarmTime, oldAlarmTime, "
          "encryptType, pictureMode, stickTop, stickTopTime, paperTexture, symbolCnf, dirty, isReady, "
          "localDataStatus, pageMargins, contentUpdateTime, attrUpdateTime, ex3, syncProtocolVersion, ex2) "
          "values({0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, {12}, {13}, {14}, "
          "{15}, {16}, {17}, {18}, {19}, {20}, {21}, 0, 0, 0, {22}, {23}, {24}, {25}, {26}, '{23}');",
          {SqlArg::Text(guid), deleted, updateSequenceNum, createTime, updateTime, SqlArg::Text(noteBookGuid), type,
           SqlArg::Text(title), SqlArg::Text(contentDigest), SqlArg::Text(contentNote), SqlArg::Text(contentNote),
           SqlArg::Text(thumbnail), importantLevel, SqlArg::Text(bgColor), alarmTime, oldAlarmTime, encryptType,
           pictureMode, stickTop, stickTopTime, SqlArg::Text(paperTexture), SqlArg::Text(symbolCnf),
           SqlArg::Text(pageMargins), contentUpdateTime, attrUpdateTime, SqlArg::Text(ex3), syncProtocolVersion});
    case SQLOperatorType::Update:
      // syncProtocolVersion takes {25}, which moves guid to {26}. The where clause must follow
      // such a shift, or it would compare guid with another field. hdwContent is not listed, so
      // its stored value survives the update.
      return BoundSql(
          "update Note set deleted = {0}, updateSequenceNum = {1}, updateTime = {2}, noteBookGuid = {3}, type = "
          "{4}, title = {5}, contentDigest = {6}, contentNote = {7}, originContent = {8}, thumbnail = {9}, "
          "importantLevel = {10}, bgColor = {11}, alarmTime = {12}, oldAlarmTime = {13}, encryptType = {14}, "
          "pictureMode = {15}, stickTop = {16}, stickTopTime = {17}, paperTexture = {18}, isReady = {19}, "
          "localDataStatus = 0, symbolCnf = {20}, pageMargins = {21}, contentUpdateTime = {22}, attrUpdateTime = "
          "{23}, ex3 = {24}, syncProtocolVersion = {25}, ex2 = '{22}' where guid = {26};",
          {deleted, updateSequenceNum, updateTime, SqlArg::Text(noteBookGuid), type, SqlArg::Text(title),
           SqlArg::Text(contentDigest), SqlArg::Text(contentNote), SqlArg::Text(contentNote), SqlArg::Text(thumbnail),
           importantLevel, SqlArg::Text(bgColor), alarmTime, oldAlarmTime, encryptType, pictureMode, stickTop,
           stickTopTime, SqlArg::Text(paperTexture), isReady, SqlArg::Text(symbolCnf), SqlArg::Text(pageMargins),
           contentUpdateTime, attrUpdateTime, SqlArg::Text(ex3), syncProtocolVersion, SqlArg::Text(guid)});
    default:
      return SystemTool::SqlStatement(LaterGenerationsSharedSQL(*this, op));
  }
}

std::string Note3::GetReplaceSQL(SQLOperatorType op) { return Note3::GetReplaceStatement(op).Render(); }

Note4::Note4() { version = kGeneration4; }

Note4::~Note4() = default;

SystemTool::SqlStatement Note4::GetReplaceStatement(SQLOperatorType op) {
  isReady = kWrittenReady;
  switch (op) {
    case SQLOperatorType::Insert:
      // syncLock is a fixed 0 like dirty, isReady and localDataStatus, so a new row starts
      // unlocked whatever the record's syncLock says. isAiNote is the last argument, {27}.
      return BoundSql(
          "insert into Note(guid, deleted, updateSequenceNum, createTime, updateTime, noteBookGuid, type, title, "
          "contentDigest, contentNote, originContent, thumbnail, importantLevel, bgColor, alarmTime, oldAlarmTime, "
          "encryptType, pictureMode, stickTop, stickTopTime, paperTexture, symbolCnf, dirty, isReady, "
          "localDataStatus, pageMargins, contentUpdateTime, attrUpdateTime, ex3, syncProtocolVersion, ex2, "
          "syncLock, isAiNote) values({0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}, {11}, "
          "{12}, {13}, {14}, {15}, {16}, {17}, {18}, {19}, {20}, {21}, 0, 0, 0, {22}, {23}, {24}, {25}, "
          "{26}, '{23}', 0, {27});",
          {SqlArg::Text(guid), deleted, updateSequenceNum, createTime, updateTime, SqlArg::Text(noteBookGuid), type,
           SqlArg::Text(title), SqlArg::Text(contentDigest), SqlArg::Text(contentNote), SqlArg::Text(contentNote),
           SqlArg::Text(thumbnail), importantLevel, SqlArg::Text(bgColor), alarmTime, oldAlarmTime, encryptType,
           pictureMode, stickTop, stickTopTime, SqlArg::Text(paperTexture), SqlArg::Text(symbolCnf),
           SqlArg::Text(pageMargins), contentUpdateTime, attrUpdateTime, SqlArg::Text(ex3), syncProtocolVersion,
           isAiNote});
    case SQLOperatorType::Update:
      // isAiNote is {27}, behind guid at {26}, so the numbers do not run in the order of the text;
      // arguments are matched by number and not by place. syncLock is not in the list, so a locked
      // row stays locked through an update.
      return BoundSql(
          "update Note set deleted = {0}, updateSequenceNum = {1}, updateTime = {2}, noteBookGuid = {3}, type = "
          "{4}, title = {5}, contentDigest = {6}, contentNote = {7}, originContent = {8}, thumbnail = {9}, "
          "importantLevel = {10}, bgColor = {11}, alarmTime = {12}, oldAlarmTime = {13}, encryptType = {14}, "
          "pictureMode = {15}, stickTop = {16}, stickTopTime = {17}, paperTexture = {18}, isReady = {19}, "
          "localDataStatus = 0, symbolCnf = {20}, pageMargins = {21}, contentUpdateTime = {22}, attrUpdateTime = "
          "{23}, ex3 = {24}, syncProtocolVersion = {25}, ex2 = '{22}', isAiNote = {27} where guid = {26};",
          {deleted, updateSequenceNum, updateTime, SqlArg::Text(noteBookGuid), type, SqlArg::Text(title),
           SqlArg::Text(contentDigest), SqlArg::Text(contentNote), SqlArg::Text(contentNote), SqlArg::Text(thumbnail),
           importantLevel, SqlArg::Text(bgColor), alarmTime, oldAlarmTime, encryptType, pictureMode, stickTop,
           stickTopTime, SqlArg::Text(paperTexture), isReady, SqlArg::Text(symbolCnf), SqlArg::Text(pageMargins),
           contentUpdateTime, attrUpdateTime, SqlArg::Text(ex3), syncProtocolVersion, SqlArg::Text(guid), isAiNote});
    // The lock goes in the same statement that clears dirty. With two statements, a failure
    // between them could leave the row clean but still locked. contentNote becomes originContent
    // as in generations 2 and 3, so the record must carry the text.
    case SQLOperatorType::UploadWriteBack:
      return BoundSql(
          "update Note set  updateSequenceNum = {0},  dirty = 0, isReady = 0, syncLock = 0, originContent = {1} "
          "where guid = {2};",
          {updateSequenceNum, SqlArg::Text(contentNote), SqlArg::Text(guid)});
    case SQLOperatorType::MarkDirtyIfNewer:
      return SystemTool::SqlStatement(MarkDirtySQL(*this));
  }
  return SystemTool::SqlStatement(std::string());
}

// A caller that holds only an IElement gets here by virtual dispatch, so a Note4 is written with
// generation 4's columns without the caller knowing the class.
std::string Note4::GetReplaceSQL(SQLOperatorType op) { return Note4::GetReplaceStatement(op).Render(); }

}  // namespace SyncService
