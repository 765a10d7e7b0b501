// The entry's parts in process: the auto-accept decision, the log handler, the segment.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QSharedMemory>

#include <regex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "apps/pair-prompt/AutoAccept.h"
#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/Logging.h"
#include "apps/pair-prompt/SharedSegment.h"
#include "tests/apps/pair-prompt/support/PairPromptKit.h"
#include "tests/apps/support/AppTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

using pairprompttest::ProgramLog;

// Joined straight onto apptest::AppSupport(), so the leading slash is the separator between the
// two.
const std::string kHistory = "/tessary/historyPhone.json";

TEST(PairPromptAutoAccept, RememberedPhoneDecidesByTheRulesIdAndKind) {
  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    const char* id;
    int expected;
  };
  // The brackets balance, 20000 each way, so the text is well formed and only its depth can make a
  // parser refuse it.
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  // Together the rows pin the rule. autoConnect must be present, though even false counts; a
  // passive of true then compares passiveId alone; otherwise a match with either ble.id or
  // wlan.deviceId is enough. So "id42" against ble.id "x" and wlan.deviceId "id42" gives 1.
  const Case cases[] = {
      {"no file", nullptr, "id42", 0},
      {"not JSON", "{\"auto_connect_phone\":", "id42", 0},
      {"not an object", "[1,2]", "id42", 0},
      {"no remembered phone", "{\"other\":1}", "id42", 0},
      {"ble id, autoConnect false still counts",
       "{\"auto_connect_phone\":{\"autoConnect\":false,\"ble\":{\"id\":\"id42\"}}}", "id42", 1},
      {"without autoConnect", "{\"auto_connect_phone\":{\"ble\":{\"id\":\"id42\"}}}", "id42", 0},
      {"remembered phone not an object", "{\"auto_connect_phone\":\"id42\"}", "id42", 0},
      {"wlan id", "{\"auto_connect_phone\":{\"autoConnect\":1,\"ble\":{\"id\":\"x\"},\"wlan\":{\"deviceId\":\"id42\"}}}",
       "id42", 1},
      {"neither id", "{\"auto_connect_phone\":{\"autoConnect\":1,\"ble\":{\"id\":\"x\"},\"wlan\":{\"deviceId\":\"y\"}}}",
       "id42", 0},
      {"no ble, no wlan", "{\"auto_connect_phone\":{\"autoConnect\":1}}", "id42", 0},
      {"passive id", "{\"auto_connect_phone\":{\"autoConnect\":1,\"passive\":true,\"passiveId\":\"abc\"}}", "abc", 1},
      {"passive id is case-sensitive",
       "{\"auto_connect_phone\":{\"autoConnect\":1,\"passive\":true,\"passiveId\":\"abc\"}}", "ABC", 0},
      {"passive ignores ble",
       "{\"auto_connect_phone\":{\"autoConnect\":1,\"passive\":true,\"ble\":{\"id\":\"id42\"}}}", "id42", 0},
      {"passive not a boolean is false",
       "{\"auto_connect_phone\":{\"autoConnect\":1,\"passive\":\"true\",\"ble\":{\"id\":\"id42\"}}}", "id42", 1},
      {"empty id matches a missing one", "{\"auto_connect_phone\":{\"autoConnect\":1,\"ble\":{}}}", "", 1},
  };
  for (const Case& c : cases) {
    const std::string path = apptest::AppSupport() + kHistory;
    // Removed before each row, so the nullptr row really finds no file and no row reads what the
    // row before it left.
    std::remove(path.c_str());
    if (c.file) {
      testsupport::RunProgram({"mkdir", "-p", apptest::AppSupport() + "/tessary"});
      testsupport::WriteFile(path, c.file);
    }
    EXPECT_EQ(ReadSetting(QString::fromUtf8(c.id)), c.expected) << c.name;
  }
  // Nesting deeper than the parser takes is a parse error, not a crash.
  testsupport::WriteFile(apptest::AppSupport() + kHistory, deep);
  EXPECT_EQ(ReadSetting("id42"), 0);
}

TEST(PairPromptLog, OnlyDebugMessagesAreWrittenOneStampedGbkLineEach) {
  {
    // The inner block ends the ProgramLog before the log is read back.
    ProgramLog log;
    // QDebug puts a space between streamed items and quotes a QString but not a plain char
    // literal, which gives the quotes and the bare 7 in the expected line.
    qDebug() << "cmdLine:" << QString::fromUtf8("传入参数个数错误") << 7;
    qWarning() << "a warning";
    qCritical() << "a critical message";
    qInfo() << "an info message";
  }
  // Read as raw bytes, because the encoding on disk is what is checked here; UTF-8 would need
  // three bytes for each of these characters instead of two.
  const std::string raw = testsupport::ReadFile(apptest::AppSupport() + "/tessary/log/pairPrompt/log.txt");
  EXPECT_TRUE(testsupport::Has(raw, "\xb4\xab\xc8\xeb")) << "GBK bytes of the first two characters";
  const std::string text = apptest::PairPromptLog();
  // regex_match must cover the whole text, so a line from the warning, critical or info call above
  // would fail it too.
  EXPECT_TRUE(std::regex_match(text, std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\[Debug\\] "
                                                "cmdLine: \"传入参数个数错误\" 7\n")))
      << text;
}

// The log folder removed while the program runs is made again at the next line, and every line's
// stamp is the local time it was written, across a change of the second.
TEST(PairPromptLog, AFolderRemovedWhileRunningComesBackAndEachStampIsItsLinesTime) {
  // Fields run from year down to second, zero-padded, so comparing two stamps as strings orders
  // them by time.
  const QString format = "yyyy-MM-dd hh:mm:ss";
  std::vector<std::pair<std::string, std::string>> written;  // stamp before, stamp after
  {
    ProgramLog log;
    for (int i = 0; i < 2; ++i) {
      const QDateTime start = QDateTime::currentDateTime();
      // Just after a change of the second.
      ASSERT_TRUE(apptest::WaitUntil([&] { return QDateTime::currentDateTime().toString(format) != start.toString(format); }));
      ASSERT_TRUE(QDir(PairPrompt::LogFolder()).removeRecursively());
      // The stamp is taken before the line and again after it, so the pair brackets the moment of
      // writing whatever the delay in between.
      const std::string before = QDateTime::currentDateTime().toString(format).toStdString();
      qDebug().noquote() << "line" << i << QString::fromUtf8("传入");
      written.emplace_back(before, QDateTime::currentDateTime().toString(format).toStdString());
    }
  }
  const std::string text = apptest::PairPromptLog();
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, std::regex("(\\S+ \\S+) \\[Debug\\] line 1 传入\n"))) << text;
  EXPECT_GE(match[1].str(), written[1].first);
  EXPECT_LE(match[1].str(), written[1].second);
  EXPECT_NE(written[0].first, written[1].first);
}

TEST(PairPromptLog, LinesOfTwoThreadsNeverMix) {
  {
    ProgramLog log;
    auto writer = [](char letter) {
      const QString line(200, QChar(letter));
      // Each qDebug() temporary hands over its message at the end of the statement, so one pass is
      // one message of 200 equal letters.
      for (int i = 0; i < 300; ++i) qDebug().noquote() << line;
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    // Both threads are joined inside the block, so neither can still be logging when the
    // ProgramLog ends.
    a.join();
    b.join();
  }
  std::istringstream lines(apptest::PairPromptLog());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // The stamp is 10 characters of date, a space and 8 of time, 19 in all. The alternation
    // accepts 200 of one letter only, so a single foreign letter inside a line fails.
    ASSERT_TRUE(std::regex_match(line, std::regex(".{19} \\[Debug\\] (a{200}|b{200})"))) << line;
  }
  // Two threads with 300 lines each; a lost or split line changes the count.
  EXPECT_EQ(count, 600);
}

TEST(PairPromptSegment, CreatesItsOwnSegmentWithStartOrAttachesToAnExistingOne) {
  const QString key = PairPrompt::SegmentKey(QString::number(QCoreApplication::applicationPid()));
  {
    creatQShMem();
    ASSERT_NE(shm, nullptr);
    EXPECT_EQ(shm->key(), key);
    EXPECT_EQ(shm->size(), 10);
    EXPECT_EQ(PairPrompt::ReadSegmentText(*shm), "start");
    // A second handle on the same key stands in for another process and shares the bytes that shm
    // sees.
    QSharedMemory other(key);
    ASSERT_TRUE(other.attach());
    // A hand-over text is cut so that it and its zero byte fit.
    PairPrompt::WriteSegmentText(other, "1234567890123");
    // The segment has 10 bytes: nine characters and the zero byte, so the 13 characters lose their
    // last four.
    EXPECT_EQ(PairPrompt::ReadSegmentText(*shm), "123456789");
    // The test releases the global itself. With other also gone at the end of the block, nothing
    // holds the segment and the create() below can succeed.
    shm->detach();
    delete shm;
    shm = nullptr;
  }
  // A segment of this key exists already: the process attaches and writes "start" into it.
  QSharedMemory earlier(key);
  ASSERT_TRUE(earlier.create(10));
  // Different from "start", so the later read shows that the existing content was overwritten.
  PairPrompt::WriteSegmentText(earlier, "mid");
  {
    ProgramLog log;
    creatQShMem();
  }
  ASSERT_NE(shm, nullptr);
  EXPECT_TRUE(shm->isAttached());
  // Read through the earlier handle, which proves that shm shares this segment and is not a new
  // one.
  EXPECT_EQ(PairPrompt::ReadSegmentText(earlier), "start");
  const std::string text = apptest::PairPromptLog();
  EXPECT_TRUE(testsupport::Has(text, "QSharedMemory creat failed!")) << text;
  EXPECT_TRUE(testsupport::Has(text, "QSharedMemory attach success!")) << text;
  shm->detach();
  delete shm;
  // Set back to null so that no later user of the global meets a deleted pointer.
  shm = nullptr;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
