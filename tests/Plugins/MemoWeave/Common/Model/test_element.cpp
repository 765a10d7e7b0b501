/*
 * Checks the records by themselves, without a database: the defaults of new ones, the exact SQL
 * text they produce, how a selected row fills them, and how a file gets its path from its owner.
 * Statements are compared as whole strings, so even a changed space or column order fails a test.
 * Texts stay unquoted in the records and are quoted only while a statement is built, which is why
 * several tests look at the record again afterwards. Owner data passes a check before it can
 * change a file's path.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/ElementFactory.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// Only the guid is set; the rest keeps its defaults, including localDataStatus 0, which allows
// both insert and update.
std::shared_ptr<Document> Doc(const std::string& guid) {
  auto d = std::make_shared<Document>();
  d->guid = guid;
  return d;
}

TEST(Element, NewRecordsAndFactory) {
  const std::shared_ptr<IElement> records[] = {ElementFactory::MakeDocument(1), ElementFactory::MakeNoteFile(1)};
  for (const auto& r : records) {
    EXPECT_EQ(r->id, -1);
    // A new record starts with deleted = 1, the live state; 0 would mean the recycle bin.
    EXPECT_EQ(r->deleted, 1);
    EXPECT_EQ(r->updateSequenceNum, 0);
    EXPECT_EQ(r->createTime, 0);
    EXPECT_EQ(r->updateTime, 0);
    EXPECT_EQ(r->localDataStatus, 0);
    EXPECT_EQ(r->version, 1);
    EXPECT_TRUE(r->guid.empty());
  }
  auto doc = ElementFactory::MakeDocument(7);
  EXPECT_EQ(doc->type, NoteElementType::Document);
  // The default is a single space, not an empty text, so a test for empty does not recognise an
  // unset fileID. The same goes for folderPath below.
  EXPECT_EQ(doc->fileID, " ");
  EXPECT_EQ(doc->isReady, 0);
  EXPECT_EQ(doc->documentSize, 0);
  // The pointers differ, so a change to one new record cannot show up in another.
  EXPECT_NE(ElementFactory::MakeDocument(1), ElementFactory::MakeDocument(1));
  auto file = ElementFactory::MakeNoteFile(0);
  EXPECT_EQ(file->type, NoteElementType::File);
  EXPECT_EQ(file->metaType, 99);
  EXPECT_EQ(file->folderPath, " ");
  EXPECT_EQ(file->ownerType, NoteElementType::Resource);
  for (int gen : {0, 2}) {
    auto user = ElementFactory::MakeUser(gen);
    // Compares the exact type, so a class derived from User would fail here.
    EXPECT_EQ(typeid(*user), typeid(User));
    EXPECT_EQ(user->maxEntries, 50);
    // The start date is filled in by Init, not by construction.
    EXPECT_TRUE(user->lastSyncTime.empty());
  }
  User3 u3;
  EXPECT_EQ(u3.clientVersion, 1000000);
  EXPECT_EQ(u3.dirty, 0);
}

// The guid alone decides, compared with regard to case and without regard to the kind of record.
// Of five pushes "G", "g" and one empty guid remain: the File is dropped as a second "G", and an
// empty guid counts as a value like the others.
TEST(Element, PushElementKeepsFirstOfEachGuid) {
  std::list<std::shared_ptr<IElement>> list;
  auto first = Doc("G");
  IElement::PushElement(first, &list);
  auto file = std::make_shared<File>();
  file->guid = "G";
  IElement::PushElement(file, &list);  // same guid, other kind
  IElement::PushElement(Doc("g"), &list);
  IElement::PushElement(Doc(""), &list);
  IElement::PushElement(Doc(""), &list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list.front(), first);
  EXPECT_EQ(list.back()->guid, "");
}

TEST(Element, StatementBuildersQuoteTheGuid) {
  auto d = Doc("a'b");
  EXPECT_EQ(d->GetExists(), "select count(guid) from Document where guid = 'a''b';");
  // With the flag false the value goes into the statement as it stands, so it has to be valid SQL
  // already, such as a number.
  EXPECT_EQ(d->GetSetSQL("dirty", "1", false, ""), "update Document set dirty = 1 where guid = 'a''b';");
  // A text value is quoted here, never by the caller.
  EXPECT_EQ(d->GetSetSQL("name", "x'y", true, ""), "update Document set name = 'x''y' where guid = 'a''b';");
  File f;
  f.guid = "g";
  EXPECT_EQ(f.GetExists(), "select count(guid) from File where guid = 'g';");
  EXPECT_EQ(f.GetSetSQL("status", "3", false, ""), "update File set status = 3 where guid = 'g';");
  EXPECT_EQ(f.GetSetSQL("fileName", "it's.png", true, ""), "update File set fileName = 'it''s.png' where guid = 'g';");
  // A Document has statements for insert and update only; these two operators give an empty text.
  EXPECT_EQ(d->GetReplaceSQL(SQLOperatorType::UploadWriteBack), "");
  EXPECT_EQ(d->GetReplaceSQL(SQLOperatorType::MarkDirtyIfNewer), "");
}

// The status is looked at before the operator: a refused status gives an empty statement for
// insert and update alike. Callers have to treat the empty text as "do not write".
TEST(DocumentRecord, LocalDataStatusDecidesStatement) {
  for (int s : {5, 1, 20, 31, 36, 52}) {
    auto d = Doc("g");
    d->localDataStatus = s;
    EXPECT_EQ(d->GetReplaceSQL(SQLOperatorType::Insert), "") << s;
    EXPECT_EQ(d->GetReplaceSQL(SQLOperatorType::Update), "") << s;
  }
  for (int s : {0, 10, 21, 22, 23, 24, 25, 32, 33, 34, 35}) {
    auto d = Doc("g");
    d->localDataStatus = s;
    EXPECT_FALSE(d->GetReplaceSQL(SQLOperatorType::Insert).empty()) << s;
    EXPECT_FALSE(d->GetReplaceSQL(SQLOperatorType::Update).empty()) << s;
  }
}

// The two statements differ on purpose in two columns. The insert stores fileID and writes dirty
// as 0 although the record holds 1; the update writes the record's dirty and leaves fileID out, so
// a stored fileID survives later writes.
TEST(DocumentRecord, StatementsExactAndRecordKeepsItsTexts) {
  auto d = Doc("g'1");
  d->deleted = 0;
  d->updateSequenceNum = -1;
  d->createTime = 1700000000000;
  d->updateTime = 1700000000001;
  d->name = "it's.pdf";
  d->mime = "p'df";
  d->documentKey = "k'";
  d->domainAddr = "h'";
  d->documentSize = 5000000000LL;  // above 32 bits
  d->fileID = "f'";
  d->isReady = 1;
  d->dirty = 1;
  d->localDataStatus = 23;
  // Each quote in a text is doubled and the whole is wrapped once more: k' has one quote and comes
  // out as 'k''', with three at the end.
  EXPECT_EQ(d->GetReplaceSQL(SQLOperatorType::Insert),
            "insert into Document (guid, deleted, updateSequenceNum, createTime, updateTime, name, mime, "
            "documentKey, domainAddr, documentSize, fileID, isReady, dirty, localDataStatus) values('g''1', 0, -1, "
            "1700000000000, 1700000000001, 'it''s.pdf', 'p''df', 'k''', 'h''', 5000000000, 'f''', 1, 0, 23);");
  EXPECT_EQ(d->GetReplaceSQL(SQLOperatorType::Update),
            "update Document set deleted = 0, updateSequenceNum = -1, createTime = 1700000000000, updateTime = "
            "1700000000001, name = 'it''s.pdf', mime = 'p''df', documentKey = 'k''', domainAddr = 'h''', "
            "documentSize = 5000000000, isReady = 1, localDataStatus = 23 , dirty = 1  where guid = 'g''1';");
  // Quoting lives in the statement only: a second call quotes once again from the same text.
  EXPECT_EQ(d->name, "it's.pdf");
  EXPECT_EQ(d->documentKey, "k'");
  EXPECT_EQ(d->domainAddr, "h'");
}

// The lookup wants the bare extension in lower case: "jpg" gives 1, while "JPG" and ".jpg" fall to
// 99, the code for whatever is not in the table.
TEST(FileRecord, MetaTypeTable) {
  const std::pair<const char*, int> cases[] = {
      {"jpg", 1}, {"JPG", 99}, {".jpg", 99}, {"", 99},  {"ogg", 2},  {"3gp", 2},   {"dds", 1}, {"pdf", 3},
      {"c", 3},   {"mp3", 4},  {"jbjg2", 1}, {"jbig2", 99}, {"gif", 1}, {"webm", 2}, {"rm", 2},  {"cda", 4},
      {"xar", 1}, {"f4b", 2},  {"rtf", 3},   {"mpeg", 2}};
  File f;
  for (const auto& c : cases) {
    // The start value -5 is not a result of the table, so a lookup that failed to write its output
    // would be noticed.
    int32_t code = -5;
    f.MIMEtoMetaType(c.first, code);
    EXPECT_EQ(code, c.second) << c.first;
  }
}

// The name is what follows the last "/"; a backslash counts only when there is no "/" at all, so
// "a/b\c" gives "b\c". Thumbnails wider than 270 are scaled down with the fraction cut off: 1080 x
// 1920 gives 1920 * 270 / 1080 = 480, and 5000 x 1 gives 0.054, so 0. A width of 269 is kept as it
// is.
TEST(FileRecord, PathNameAndThumbSizes) {
  const std::pair<const char*, const char*> names[] = {
      {"/a/b/c.png", "c.png"}, {"C:\\d\\e.txt", "e.txt"}, {"a/b\\c", "b\\c"}, {"plain", "plain"}, {"", ""}};
  for (const auto& n : names) {
    File f;
    f.path = n.first;
    f.PathtoName();
    EXPECT_EQ(f.name, n.second) << n.first;
  }
  const struct {
    int w, h;
    const char* style;
  } sizes[] = {{1080, 1920, "w270h480"}, {270, 100, "w270h100"}, {269, 100, "w269h100"}, {5000, 1, "w270h0"}};
  for (const auto& s : sizes) {
    File f;
    f.width = s.w;
    f.height = s.h;
    f.ResetThumbWidthHeight();
    EXPECT_EQ(f.thumbStyle, s.style);
  }
  // The width is still 0, so there is nothing to scale by: the style becomes "w0h0" and the
  // thumbnail numbers set earlier stay.
  File f;
  f.thumbWidth = 11;
  f.thumbHeight = 12;
  f.height = 100;
  f.ResetThumbWidthHeight();
  EXPECT_EQ(f.thumbStyle, "w0h0");
  EXPECT_EQ(f.thumbWidth, 11);
  EXPECT_EQ(f.thumbHeight, 12);
}

TEST(FileRecord, FormattingSelectRows) {
  // A row has exactly 24 columns, and their position decides which field they fill. The name is
  // not among them; it is worked out from the path in column 2.
  std::vector<std::string> row = {"g",  "3",  "/p/x.png", "6000000000", "ck", "2",  "17", "1",
                                  "1",  "png", "640",     "480",        "0",  "90", "S",  "C",
                                  "1",  "R",  "m",        "u",          "t",  "tc", "2",  "w270h480"};
  File f;
  ASSERT_TRUE(f.FormattingSelect(row));
  EXPECT_EQ(f.guid, "g");
  EXPECT_EQ(f.status, 3);
  EXPECT_EQ(f.localPath, "/p/x.png");
  EXPECT_EQ(f.name, "x.png");
  EXPECT_EQ(f.fileSize, 6000000000LL);
  EXPECT_EQ(f.rotate, 90);
  EXPECT_EQ(f.thumbWidth, 270);
  EXPECT_EQ(f.thumbHeight, 480);
  const std::pair<const char*, std::pair<int, int>> styles[] = {
      {"w0h0", {0, 0}}, {" ", {0, 0}}, {"w12", {12, 0}}, {"x", {0, 0}}};
  // The same File is filled again each time, so numbers missing from a style must reset the old
  // ones: after "w12" leaves a width of 12, "x" has to bring it back to 0.
  for (const auto& s : styles) {
    row[23] = s.first;
    ASSERT_TRUE(f.FormattingSelect(row));
    EXPECT_EQ(f.thumbWidth, s.second.first) << s.first;
    EXPECT_EQ(f.thumbHeight, s.second.second) << s.first;
  }
  // A 25th column makes the row unusable, and it is refused before a field is filled.
  row.push_back("extra");
  File g;
  EXPECT_FALSE(g.FormattingSelect(row));
  EXPECT_TRUE(g.guid.empty());
}

TEST(FileRecord, InitForms) {
  File f;
  // A guid longer than 32 characters is cut to 32 and reported with false, but the other fields
  // are filled all the same. False therefore does not mean that nothing happened.
  EXPECT_FALSE(f.Init(std::string(36, 'a'), "host", "/d/x.pdf", "pdf", NoteElementType::Document));
  EXPECT_EQ(f.status, 1);
  EXPECT_EQ(f.guid.size(), 32u);
  EXPECT_EQ(f.name, "x.pdf");
  EXPECT_EQ(f.metaType, 3);
  EXPECT_EQ(f.source, "SKETCH");
  EXPECT_EQ(f.requestFrom, "SKETCH_NOTES");
  EXPECT_EQ(f.thumbStyle, "w270h270");
  EXPECT_EQ(f.thumbPath, " ");
  EXPECT_EQ(f.ownerType, NoteElementType::Document);
  File g;
  // Exactly 32 characters need no cutting, so the result is true.
  EXPECT_TRUE(g.Init(std::string(32, 'b'), "host", "x", "jpg", NoteElementType::Resource));

  auto doc = Doc("g");
  doc->name = "x.pdf";
  doc->mime = "pdf";
  doc->documentKey = "key";
  doc->domainAddr = "dom";
  File h;
  h.thumbPath = "kept";
  ASSERT_TRUE(h.Init(doc, "/d/"));
  // The path is the folder, the guid, a "/" and the name: "/d/" + "g" + "/" + "x.pdf". The folder
  // must bring its own closing slash.
  EXPECT_EQ(h.path, "/d/g/x.pdf");
  EXPECT_EQ(h.metaType, 3);
  EXPECT_EQ(h.metaId, "key");
  EXPECT_EQ(h.uploadUrl, "dom");
  EXPECT_EQ(h.name, "x.pdf");
  // A document owner has no thumbnail path to give, so the one already set stays.
  EXPECT_EQ(h.thumbPath, "kept");
  EXPECT_EQ(h.thumbCheckSumVersion, "2");
  EXPECT_EQ(h.ownerType, NoteElementType::Document);
}

// Cloud-given names must not lead a path out of the storage folder.
TEST(FileRecord, HostileCloudNamesRefused) {
  // Guid and name each have to be a single plain path part. Empty texts, "." and "..", as well as
  // separators of either kind, are refused.
  const struct {
    const char* guid;
    const char* name;
  } cases[] = {{"g", "../x"}, {"g", "a/b"}, {"g", ".."}, {"..", "x.pdf"}, {"a/../..", "x"}, {"g", ""},
               {"g", "a\\b"}, {"", "x"},    {"g", "."}};
  for (const auto& c : cases) {
    auto doc = Doc(c.guid);
    doc->name = c.name;
    File f;
    // The old path shows that the check comes before the assignment, so a refusal leaves the
    // location as it was.
    f.path = "before";
    EXPECT_FALSE(f.UpdateData(doc, "/store/")) << c.guid << " " << c.name;
    EXPECT_EQ(f.path, "before");
    File g;
    EXPECT_FALSE(g.Init(doc, "/store/"));
    EXPECT_TRUE(g.path.empty());
  }
}

// A note resource's file lies under its guid and key; every cloud-given part is checked.
TEST(FileRecord, ResourceOwnersGiveTheirPathAndRefuseHostileNames) {
  // A resource adds its key as a folder of its own, and the thumbnail lies beside the picture with
  // "thumb_" before the name.
  auto resource = NoteElementFactory::MakeResource(NoteControlInfo::ResourceVersion);
  resource->guid = "r1";
  resource->resourceKey = "k1";
  resource->name = "harbour.png";
  resource->mime = "png";
  resource->domainAddr = "dom";
  File f;
  ASSERT_TRUE(f.UpdateData(resource, "/store/"));
  EXPECT_EQ(f.ownerType, NoteElementType::Resource);
  EXPECT_EQ(f.path, "/store/r1/k1/harbour.png");
  EXPECT_EQ(f.thumbPath, "/store/r1/k1/thumb_harbour.png");
  EXPECT_EQ(f.metaId, "k1");
  EXPECT_EQ(f.uploadUrl, "dom");
  EXPECT_EQ(f.name, "harbour.png");
  EXPECT_EQ(f.metaType, 1);

  // The key is checked like guid and name; an empty one is refused too, as the path needs all
  // three parts.
  const struct {
    const char* guid;
    const char* key;
    const char* name;
  } hostile[] = {{"..", "k", "x.png"}, {"r", "../..", "x.png"}, {"r", "k", "a/b.png"}, {"r", "", "x.png"},
                 {"r", "k", "a\\b.png"}};
  // One resource serves all cases, so guid, key and name have to be set anew in each pass.
  for (const auto& c : hostile) {
    resource->guid = c.guid;
    resource->resourceKey = c.key;
    resource->name = c.name;
    File g;
    g.path = "before";
    EXPECT_FALSE(g.UpdateData(resource, "/store/")) << c.guid << " " << c.key << " " << c.name;
    EXPECT_EQ(g.path, "before");
  }
}

// An owner of a kind without files places none: only the meta type follows the file's MIME.
TEST(FileRecord, OwnersWithoutFilesLeaveTheLocationAlone) {
  auto tag = NoteElementFactory::MakeTag(1);
  // This guid would be refused for a document or a resource. A tag gets no path, so it is not
  // looked at and the call succeeds.
  tag->guid = "../elsewhere";
  File f;
  f.path = "kept";
  f.thumbPath = "kept-thumb";
  f.metaId = "meta";
  f.mimeType = "mp3";
  ASSERT_TRUE(f.UpdateData(tag, "/store/"));
  EXPECT_EQ(f.path, "kept");
  EXPECT_EQ(f.thumbPath, "kept-thumb");
  EXPECT_EQ(f.metaId, "meta");
  // Resource is the default of a new File, not something taken from the tag.
  EXPECT_EQ(f.ownerType, NoteElementType::Resource);
  EXPECT_EQ(f.metaType, 4);
  // Without an owner the call gives false.
  EXPECT_FALSE(f.UpdateData(nullptr, "/store/"));
}

TEST(FileRecord, ReplaceStatementsQuoteIntoStatementOnly) {
  File f;
  f.guid = "g'";
  f.status = 1;
  // The backslashes become "/" in the statement only; the record keeps its path as given.
  f.path = "C:\\f\\it's.png";
  // This is 2 to the power of 32, which would turn into 0 in a 32-bit field.
  f.fileSize = 4294967296LL;
  f.checkSum = "c'";
  f.checkSumVersion = "2'";
  f.mimeType = "png";
  f.metaType = 1;
  f.source = "SKETCH";
  f.category = "NOTES";
  f.relateFlag = 1;
  f.requestFrom = "SKETCH_NOTES";
  f.metaId = "m'";
  f.uploadUrl = "u'";
  f.thumbPath = "t'";
  f.thumbCheckSum = "tc'";
  // The statements write '2' for this column whatever the record holds, so the 9 must not appear
  // in them.
  f.thumbCheckSumVersion = "9";
  f.thumbStyle = "w270h270";
  const std::string insert = f.GetReplaceSQL(SQLOperatorType::Insert);
  EXPECT_EQ(insert,
            "insert into File (guid, status, path, fileSize, checkSum, checkSumVersion, fileCreateTime, metaType, "
            "hasThumb, mimeType, width, height, duration, rotate, source, category, relateFlag, requestFrom, metaid, "
            "uploadUrl, thumbPath, thumbCheckSum, thumbCheckSumVersion, thumbStyle) values('g''', 1, "
            "'C:/f/it''s.png', 4294967296, 'c''', '2''', 0, 1, 0, 'png', 0, 0, 0, 0,'SKETCH','NOTES', 1, "
            "'SKETCH_NOTES', 'm''', 'u''', 't''', 'tc''', '2', 'w270h270');");
  EXPECT_EQ(f.path, "C:\\f\\it's.png");
  EXPECT_EQ(f.metaId, "m'");
  EXPECT_EQ(f.GetReplaceSQL(SQLOperatorType::Insert), insert);  // no double quoting on a second call
  const std::string update = f.GetReplaceSQL(SQLOperatorType::Update);
  EXPECT_EQ(update,
            "update File set status = 1, path = 'C:/f/it''s.png', fileSize = 4294967296, checkSum = 'c''', "
            "checkSumVersion = '2''', fileCreateTime = 0, metaType = 1, hasThumb = 0, mimeType = 'png', width = 0, "
            "height = 0, duration = 0, rotate = 0, source = 'SKETCH', category = 'NOTES', relateFlag = 1, "
            "requestFrom = 'SKETCH_NOTES', metaid = 'm''', uploadUrl = 'u''', thumbPath = 't''', thumbCheckSum = "
            "'tc''', thumbCheckSumVersion = '2', thumbStyle = 'w270h270' where guid = 'g''';");
  // Unlike a Document, a File serves this operator, with the same text as a plain update.
  // Operators it does not serve, even values outside the enum, give an empty text.
  EXPECT_EQ(f.GetReplaceSQL(SQLOperatorType::UploadWriteBack), update);
  EXPECT_EQ(f.GetReplaceSQL(SQLOperatorType::MarkDirtyIfNewer), "");
  EXPECT_EQ(f.GetReplaceSQL(static_cast<SQLOperatorType>(9)), "");
}

TEST(FileRecord, SmallStatements) {
  File f;
  f.guid = "g";
  f.status = 3;
  f.metaId = "m'";
  f.uploadUrl = "u";
  std::string out;
  File::GetClearSQL(out);
  EXPECT_EQ(out, "delete from File;");
  // Confirming an upload touches status, metaId and uploadUrl only, so it needs no fully loaded
  // record.
  ASSERT_TRUE(f.GetConfirmUpload(out));
  EXPECT_EQ(out, "update File set status = 3, metaId = 'm''', uploadUrl = 'u' where guid = 'g';");
  EXPECT_EQ(f.GetDeleteSQLGUID("x'"), "delete from File where guid = 'x''';");
  EXPECT_EQ(f.GetFileNameByGUIDSQL("x"), "select path, thumbPath from File where guid = 'x';");
  EXPECT_EQ(f.GetInitSQL("x"), f.GetData("x"));
  // Only the end of the column list is checked: thumbStyle has to come last, as in the rows read
  // above.
  EXPECT_NE(f.GetInitSQL("x").find(" thumbStyle from File where guid = 'x';"), std::string::npos);
  out = "unchanged";
  // For 2 the call reports success but leaves the output alone, so true alone does not promise a
  // new statement. 1 joins with Document and 0 with Resource.
  EXPECT_TRUE(f.GetSelectSQL(out, 2, ""));
  EXPECT_EQ(out, "unchanged");
  ASSERT_TRUE(f.GetSelectSQL(out, 1, ""));
  EXPECT_EQ(out.substr(0, 47), "select tFile.* from Document tDocument, (select");
  EXPECT_NE(out.find("where tDocument.fileID = tFile.guid;"), std::string::npos);
  ASSERT_TRUE(f.GetSelectSQL(out, 0, ""));
  EXPECT_NE(out.find("where tResource.fileID = tFile.guid;"), std::string::npos);
}

TEST(UserRecord, SelectAndDocumentStatements) {
  User u;
  u.Init();
  EXPECT_EQ(u.lastSyncTime, "2010-6-7 00:00:00.000");
  EXPECT_EQ(u.maxEntries, 50);
  u.userId = "o'id";
  EXPECT_EQ(u.GetSelectSQL(),
            "select noteUSN, todoUSN, documentUSN, maxEntries, lastSyncTime from User where userId = 'o''id';");
  u.documentUSN = 9000000000LL;
  u.lastSyncTime = "t'";
  EXPECT_EQ(u.UpdateDocUSN(),
            "update User set documentUSN = 9000000000, lastSyncTime = 't''', maxEntries = 50 where userId = "
            "'o''id';");
  User v;
  v.noteUSN = 4;
  // Four values instead of five are refused, and noteUSN keeps its 4.
  EXPECT_FALSE(v.FormattingSelect({"1", "2", "3", "4"}));
  EXPECT_EQ(v.noteUSN, 4);
  ASSERT_TRUE(v.FormattingSelect({"11", "12", "9000000000", "7", "2024"}));
  EXPECT_EQ(v.noteUSN, 11);
  EXPECT_EQ(v.documentUSN, 9000000000LL);
  EXPECT_EQ(v.maxEntries, 7);
  EXPECT_EQ(v.lastSyncTime, "2024");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
