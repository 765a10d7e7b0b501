// The texts of a finished download and its outcome event, and the count summary of an offer.
#include <gtest/gtest.h>

#include "apps/pair-prompt/ResultTexts.h"
#include "tests/apps/support/AppTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

using PairPrompt::OfferCounts;

// Checks the Chinese sentences and the outcome event that follow from an offer's counts, comparing
// them character by character. Counts builds the record from plain ints in the order total,
// others, images, videos, documents, audio, so two swapped arguments still compile and only change
// the expected wording. ComposeResult writes its title, text and flag through references and sends
// an event to the link host, which the first test takes out after each call so that every row
// meets only its own. WithCountSummary is checked on its returned text alone.
OfferCounts Counts(int files, int others, int images, int videos, int documents, int audio) {
  OfferCounts c;
  c.fileCount = files;
  c.othersCount = others;
  c.imageCount = images;
  c.videoCount = videos;
  c.documentsCount = documents;
  c.audioCount = audio;
  return c;
}

TEST(PairPromptResultTexts, OutcomeTitleTextFlagAndOneEventEach) {
  apptest::LinkHostStandin linkHost;
  ASSERT_TRUE(linkHost.Started());
  const QStringList inF = {"/F/a.jpg", "/F/b.jpg", "/G/c.jpg"};
  // textIn is what the text holds before the call, and flag is the value expected after starting
  // from false.
  struct Case {
    const char* name;
    QString sender;
    OfferCounts counts;
    QStringList files;
    int success, failure;
    QString fileType;
    QString textIn;
    const char* title;
    const char* text;
    bool flag;
    // The event's eventID and value as jq prints them.
    const char* event;
  };
  // One kind present picks its own word, while 3 pictures and 2 videos together become "个文件". The
  // folder is that of the first file, so "/G/c.jpg" does not show; with an empty list it is the
  // passed "/dl". Result is 1 for all received, 2 for some and 3 for none, and file_type is left
  // out when nothing came or the type is empty. With every kind at 0 the text stays as it was.
  const Case cases[] = {
      {"three pictures", "Ann", Counts(3, 0, 3, 0, 0, 0), inF, 3, 0, "jpg#jpg#jpg", "", "接收成功",
       "已接收Ann向您发送的3张图片,已存储至/F。", true, R"(["W688|10058",{"file_type":"jpg#jpg#jpg","result":1}])"},
      {"two kinds partly", "Ann", Counts(5, 0, 3, 2, 0, 0), inF, 3, 2, "jpg#mp4", "", "接收完成,部分失败",
       "已接收Ann向您发送的3个文件,已存储至/F,2个文件接收失败。", true,
       R"(["W688|10058",{"file_type":"jpg#mp4","result":2}])"},
      {"documents partly", "Ann", Counts(4, 0, 0, 0, 4, 0), {"/D/x.pdf"}, 1, 3, "pdf", "", "接收完成,部分失败",
       "已接收Ann向您发送的1个文档,已存储至/D,3个文档接收失败。", true,
       R"(["W688|10058",{"file_type":"pdf","result":2}])"},
      {"others partly", "Ann", Counts(3, 3, 0, 0, 0, 0), {"/O/x", "/O/y"}, 2, 1, "/O/x#/O/y", "",
       "接收完成,部分失败", "已接收Ann向您发送的2个文件,已存储至/O,1个文件接收失败。", true,
       R"(["W688|10058",{"file_type":"/O/x#/O/y","result":2}])"},
      {"music partly", "Ann", Counts(2, 0, 0, 0, 0, 2), {"song.mp3"}, 1, 1, "mp3", "", "接收完成,部分失败",
       "已接收Ann向您发送的1个音乐,已存储至.,1个音乐接收失败。", true,
       R"(["W688|10058",{"file_type":"mp3","result":2}])"},
      {"none received", "Ann", Counts(2, 0, 0, 2, 0, 0), {}, 0, 2, "mp4", "", "接收失败", "未能接收Ann向您发送的2个视频。",
       false, R"(["W688|10058",{"result":3}])"},
      {"empty list", "Ann", Counts(1, 0, 1, 0, 0, 0), {}, 1, 0, "png", "", "接收成功",
       "已接收Ann向您发送的1张图片,已存储至/dl。", true, R"(["W688|10058",{"file_type":"png","result":1}])"},
      {"partly without kinds", "Ann", Counts(3, 0, 0, 0, 0, 0), inF, 1, 2, "jpg", "kept", "接收完成,部分失败", "kept",
       true, R"(["W688|10058",{"file_type":"jpg","result":2}])"},
      {"empty file type", "Ann", Counts(1, 0, 1, 0, 0, 0), inF, 1, 0, "", "", "接收成功",
       "已接收Ann向您发送的1张图片,已存储至/F。", true, R"(["W688|10058",{"result":1}])"},
      // A sender's own "%2" is text, not a place for the count.
      {"percent in sender", "A%2%3", Counts(2, 0, 0, 2, 0, 0), inF, 1, 1, "mp4", "", "接收完成,部分失败",
       "已接收A%2%3向您发送的1个视频,已存储至/F,1个视频接收失败。", true,
       R"(["W688|10058",{"file_type":"mp4","result":2}])"},
  };
  for (const Case& c : cases) {
    // A stale title makes a call that forgets to set it fail.
    QString title = "old title";
    QString text = c.textIn;
    bool flag = false;
    PairPrompt::ComposeResult(c.sender, c.counts, c.files, c.success, c.failure, "/dl", c.fileType, title, text, flag);
    EXPECT_EQ(title.toStdString(), c.title) << c.name;
    EXPECT_EQ(text.toStdString(), c.text) << c.name;
    EXPECT_EQ(flag, c.flag) << c.name;
    std::string record, event;
    ASSERT_TRUE(linkHost.Reports().Receive(record, 30000)) << c.name;
    // jq -c prints one line and ends it with a newline, hence the "\n" added to the expected
    // event. It keeps the order of the keys, so file_type has to come before result.
    testsupport::RunProgram({"jq", "-c", "[.eventID, .value]"}, &event, record);
    EXPECT_EQ(event, std::string(c.event) + "\n") << c.name << "\n" << record;
    // Exactly one event per call.
    EXPECT_FALSE(linkHost.Reports().Receive(record, 0)) << c.name << "\n" << record;
  }
}

// The table above starts each flag at false and so cannot tell "left alone" from "cleared";
// starting at true shows that a failed download does not reset it.
TEST(PairPromptResultTexts, NoneReceivedLeavesATrueFlagAsItWas) {
  QString title, text;
  bool flag = true;
  PairPrompt::ComposeResult("Ann", Counts(1, 0, 1, 0, 0, 0), {}, 0, 1, "/dl", "", title, text, flag);
  EXPECT_TRUE(flag);
}

TEST(PairPromptResultTexts, CountSummaryOfTheProgressText) {
  struct Case {
    QString sender;
    OfferCounts counts;
    const char* text;
  };
  // Music is counted with "首" here but with "个" in the result texts. An image count of -1 is
  // treated as no images, so the total of 2 is not shown either.
  const Case cases[] = {
      {"Ann", Counts(3, 0, 3, 0, 0, 0), "正在接收Ann向您发送的3张图片"},
      {"Ann", Counts(3, 0, 2, 1, 0, 0), "正在接收Ann向您发送的3个文件"},
      {"Ann", Counts(1, 1, 0, 0, 0, 0), "正在接收Ann向您发送的1个文件"},
      {"Ann", Counts(4, 0, 0, 0, 0, 4), "正在接收Ann向您发送的4首音乐"},
      // Nothing present: the removal takes the text's own last character.
      {"Ann", Counts(2, 0, -1, 0, 0, 0), "正在接收Ann向您发送"},
      {"", Counts(1, 0, 0, 1, 0, 0), "正在接收向您发送的1个视频"},
  };
  for (const Case& c : cases) {
    // The sender is filled in first, so the function gets a sentence ending in "的" and appends to
    // it, for instance "3张图片".
    EXPECT_EQ(PairPrompt::WithCountSummary(QString::fromUtf8("正在接收%1向您发送的").arg(c.sender), c.counts).toStdString(),
              c.text);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
