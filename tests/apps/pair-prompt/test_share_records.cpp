// The share-session records filled from an offer's JSON text.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

#include "apps/pair-prompt/ShareRecords.h"

namespace {
namespace OLMAR_UNITY_ID {

// Turns JSON text into a TaskInfo and checks how each kind of value is converted, row by row, with
// a function that inspects the finished record. Values of the wrong kind do not reject the offer
// here: they become empty texts, zeros or an empty list. Text that is not valid JSON yields an
// empty object in Qt, so a typing slip in a row shows up as a record of defaults, not as a parse
// error. The second test covers copying the records and registering their types with Qt.
TaskInfo FromText(const char* json) {
  return PairPrompt::TaskInfoFromJson(QJsonDocument::fromJson(QByteArray(json)).object());
}

TEST(PairPromptShareRecords, TheOfferJsonFillsTheRecordByTheConversionRules) {
  struct Case {
    const char* name;
    const char* json;
    std::function<void(const TaskInfo&)> check;
  };
  // A sender name of exactly 11 characters keeps its first 6 and last 3, with "**" for the two
  // between: "13812345678" becomes "138123" + "**" + "678". Length alone decides, so letters are
  // masked too, and names of 10 or 12 stay whole. The Chinese name has 11 characters but 33 bytes
  // in UTF-8, which shows what is counted.
  const Case cases[] = {
      {"every member",
       R"({"id":"t1","senderId":"s9","senderName":"Pixel","fileName":"f","mimeType":"image/*","fileCount":2,
           "totalSize":1536000,"thumbnail_width":64,"thumbnail_height":48,"thumbnail":"yes",
           "file":[{"mimeType":"image/jpeg","name":"a.jpg","size":1000},{"mimeType":"text/plain","name":"b","size":7}],
           "olmarOptionalParams":{"audioCount":1,"audioSize":2,"documentSize":3,"documentsCount":4,"imageCount":5,
             "imageSize":6,"othersCount":7,"othersSize":8,"senderDeviceType":9,"senderSameAccount":10,
             "videoCount":11,"videoSize":12}})",
       [](const TaskInfo& t) {
         EXPECT_EQ(t.id, "t1");
         EXPECT_EQ(t.senderId, "s9");
         EXPECT_EQ(t.senderName, "Pixel");
         EXPECT_EQ(t.fileName, "f");
         EXPECT_EQ(t.mimeType, "image/*");
         EXPECT_EQ(t.fileCount, 2);
         EXPECT_EQ(t.totalSize, 1536000);
         EXPECT_EQ(t.thumbnail_width, 64);
         EXPECT_EQ(t.thumbnail_height, 48);
         EXPECT_EQ(t.thumbnail, "yes");
         // Stops this check before the indexing below could run past the end of a short list.
         ASSERT_EQ(t.files.size(), 2);
         EXPECT_EQ(t.files[0].mimeType, "image/jpeg");
         EXPECT_EQ(t.files[0].name, "a.jpg");
         EXPECT_EQ(t.files[0].size, 1000);
         EXPECT_EQ(t.files[1].name, "b");
         EXPECT_EQ(t.files[1].size, 7);
         // Listed in the order of the JSON above, whose values run from 1 to 12, so a failing
         // index names the mixed-up field: index 6 must hold othersCount, 7.
         const int counts[] = {t.audioCount,  t.audioSize,   t.documentSize,     t.documentsCount,
                               t.imageCount,  t.imageSize,   t.othersCount,      t.othersSize,
                               t.senderDeviceType, t.senderSameAccount, t.videoCount, t.videoSize};
         for (int i = 0; i < 12; ++i) EXPECT_EQ(counts[i], i + 1) << i;
       }},
      {"11 digits masked", R"({"senderName":"13812345678"})",
       [](const TaskInfo& t) { EXPECT_EQ(t.senderName, "138123**678"); }},
      {"11 letters masked", R"({"senderName":"abcdefghijk"})",
       [](const TaskInfo& t) { EXPECT_EQ(t.senderName, "abcdef**ijk"); }},
      {"11 characters, not bytes", R"({"senderName":"张三的手机号码是二三四"})",
       [](const TaskInfo& t) { EXPECT_EQ(t.senderName, QString::fromUtf8("张三的手机号**二三四")); }},
      {"10 kept", R"({"senderName":"abcdefghij"})", [](const TaskInfo& t) { EXPECT_EQ(t.senderName, "abcdefghij"); }},
      {"12 kept", R"({"senderName":"abcdefghijkl"})",
       [](const TaskInfo& t) { EXPECT_EQ(t.senderName, "abcdefghijkl"); }},
      {"fraction and text counts give 0", R"({"fileCount":3.5,"thumbnail_width":"3","totalSize":1536000.9})",
       [](const TaskInfo& t) {
         // A count must be a whole number, so 3.5 gives 0 rather than 3, and the text "3" is not
         // parsed. A total size is cut instead, from 1536000.9 to 1536000.
         EXPECT_EQ(t.fileCount, 0);
         EXPECT_EQ(t.thumbnail_width, 0);
         EXPECT_EQ(t.totalSize, 1536000);
       }},
      {"negative size cut towards zero", R"({"totalSize":-2.7,"file":[{"name":"a","size":-0.5}]})",
       [](const TaskInfo& t) {
         // Cutting goes towards zero: rounding down would give -3 here and -1 for the file.
         EXPECT_EQ(t.totalSize, -2);
         EXPECT_EQ(t.files[0].size, 0);
       }},
      {"beyond 32 bits gives 0", R"({"olmarOptionalParams":{"videoSize":3000000000,"imageSize":2147483647,
           "audioSize":-2147483648,"othersSize":-2147483649}})",
       [](const TaskInfo& t) {
         EXPECT_EQ(t.videoSize, 0);
         EXPECT_EQ(t.imageSize, 2147483647);
         // Written as a subtraction because 2147483648 does not fit an int. This smallest value is
         // still accepted, while one less gives 0.
         EXPECT_EQ(t.audioSize, -2147483647 - 1);
         EXPECT_EQ(t.othersSize, 0);
       }},
      {"sizes beyond 64 bits give 0", R"({"totalSize":1e300,"file":[{"name":"a","size":"12"}]})",
       [](const TaskInfo& t) {
         // Converting a double beyond the target's range to an integer is undefined in C++, so the
         // range has to be checked before the cast.
         EXPECT_EQ(t.totalSize, 0);
         EXPECT_EQ(t.files[0].size, 0);
       }},
      {"no optional params", R"({"id":"t","fileCount":1})",
       [](const TaskInfo& t) {
         // The OR is 0 only when all twelve values are, so one comparison covers them.
         const int all = t.audioCount | t.audioSize | t.documentSize | t.documentsCount | t.imageCount |
                         t.imageSize | t.othersCount | t.othersSize | t.senderDeviceType | t.senderSameAccount |
                         t.videoCount | t.videoSize;
         EXPECT_EQ(all, 0);
         EXPECT_EQ(t.fileCount, 1);
       }},
      {"texts of the wrong kind are empty", R"({"id":7,"senderName":null,"thumbnail":true,"mimeType":["x"]})",
       [](const TaskInfo& t) {
         // The number 7 is not turned into the text "7", nor true into "true".
         EXPECT_TRUE(t.id.isEmpty());
         EXPECT_TRUE(t.senderName.isEmpty());
         EXPECT_TRUE(t.thumbnail.isEmpty());
         EXPECT_TRUE(t.mimeType.isEmpty());
       }},
      {"file not an array", R"({"file":{"name":"a"}})", [](const TaskInfo& t) { EXPECT_TRUE(t.files.isEmpty()); }},
      {"element not an object", R"({"file":[3,{"name":"b","size":2}]})",
       [](const TaskInfo& t) {
         // The stray 3 keeps its place as a blank entry, so positions in the list still match
         // those in the JSON array.
         ASSERT_EQ(t.files.size(), 2);
         EXPECT_TRUE(t.files[0].name.isEmpty());
         EXPECT_TRUE(t.files[0].mimeType.isEmpty());
         EXPECT_EQ(t.files[0].size, 0);
         EXPECT_EQ(t.files[1].name, "b");
       }},
  };
  for (const Case& c : cases) {
    // The checks do not know their row, so this adds its name to their failure messages.
    SCOPED_TRACE(c.name);
    // An ASSERT inside a check returns from that function only, and the loop goes on with the next
    // row.
    c.check(FromText(c.json));
  }
}

TEST(PairPromptShareRecords, ACopyOwnsItsFileListAndTheTypesTravelThroughQueuedSignals) {
  TaskInfo source = FromText(R"({"id":"t","file":[{"name":"a","size":1}]})");
  TaskInfo copy = source;
  // Both a change to an entry and an added entry must stay in the copy; the source keeps its one
  // file named "a".
  copy.files[0].name = "changed";
  copy.files.append(FileEntry());
  ASSERT_EQ(source.files.size(), 1);
  EXPECT_EQ(source.files[0].name, "a");
  // Assignment to an existing record is tried apart from copy construction above.
  TaskInfo assigned;
  assigned = copy;
  EXPECT_EQ(assigned.files.size(), 2);
  EXPECT_EQ(assigned.id, "t");

  // Must come before the lookups by name below. A queued signal needs its argument types known to
  // Qt, since the arguments are copied and delivered later.
  PairPrompt::RegisterShareMetaTypes();
  EXPECT_EQ(QMetaType::type("TaskInfo"), qMetaTypeId<TaskInfo>());
  EXPECT_EQ(QMetaType::type("OlmarShare_Status"), qMetaTypeId<OlmarShare_Status>());
  // The numbers matter beyond the program: they are sent to the phone as the "type" of a status
  // report.
  EXPECT_EQ(static_cast<int>(ShareCancelled), 3);
  EXPECT_EQ(static_cast<OlmarShare_Status>(1), ShareSuccess);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
