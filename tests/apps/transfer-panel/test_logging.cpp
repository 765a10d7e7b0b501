// The log: the form of a line, lines of two threads, the folder never made, and the clean-up of
// old days' files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QLocale>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "apps/transfer-panel/Logging.h"
#include "tests/apps/transfer-panel/support/PanelTestKit.h"

namespace {
namespace OLMAR_UNITY_ID {

// Checks the text of a log line, how outputMessage puts lines into the day's file, and which files
// the clean-up removes. LogLine and DeleteOldLogFiles take their date as an argument, so those
// tests use fixed days and do not depend on when they run; the writing tests use the real clock.
// Those call outputMessage directly, without installing it as Qt's handler, and read the result
// back through LogText. They need MakeLogFolder first, since the logger drops a line when its
// folder is absent.
TEST(TransferPanelLog, LineFormByLevelAndContext) {
  const QDateTime at(QDate(2024, 3, 5), QTime(9, 8, 7, 6));
  // The day's name comes from the default locale, so the expected text asks the same locale
  // instead of fixing a language. The 6 ms show that milliseconds are padded to three digits.
  const QString time = "(2024-03-05 09:08:07.006 " + QLocale().toString(at.date(), "ddd") + ")";
  const QMessageLogContext none;
  const QMessageLogContext some("Src/Widget.cpp", 42, "f", "default");
  struct Case {
    QtMsgType type;
    // A pointer, because QMessageLogContext cannot be copied.
    const QMessageLogContext* context;
    QString message;
    QString line;
  };
  // The last message holds a literal %1, which must come out unchanged: filling a pattern step by
  // step with arg() could take it for a placeholder.
  const Case cases[] = {
      {QtDebugMsg, &none, "Main start:", time + " Debug: File:() Line:(0) Main start:\r\n"},
      {QtWarningMsg, &none, "w", time + " Warning: File:() Line:(0) w\r\n"},
      {QtCriticalMsg, &none, "c", time + " Critical: File:() Line:(0) c\r\n"},
      {QtFatalMsg, &none, "f", time + " Fatal: File:() Line:(0) f\r\n"},
      // Information has no level text: two blanks follow the time.
      {QtInfoMsg, &none, "i", time + "  File:() Line:(0) i\r\n"},
      {QtDebugMsg, &some, QString::fromUtf8("正在传输 %1"), time + " Debug: File:(Src/Widget.cpp) Line:(42) " +
                                                            QString::fromUtf8("正在传输 %1") + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.toStdString());
    // LogLine only builds the text, so the fatal case can be tested without ending the process.
    EXPECT_EQ(TransferPanel::LogLine(c.type, *c.context, c.message, at), c.line);
  }
}

TEST(TransferPanelLog, FolderIsNeverMadeAndLinesAreUtf8) {
  // An earlier test may have left the folder, and this one has to begin without it.
  QDir(QString::fromStdString(paneltest::LogFolder())).removeRecursively();
  const QMessageLogContext none;
  outputMessage(QtDebugMsg, none, "lost");
  EXPECT_FALSE(QDir(QString::fromStdString(paneltest::LogFolder())).exists());

  paneltest::MakeLogFolder();
  outputMessage(QtDebugMsg, none, QString::fromUtf8("电脑存储空间不足"));
  const std::string path = TransferPanel::LogFilePath(QDate::currentDate()).toStdString();
  EXPECT_TRUE(testsupport::Has(path, "/Library/Application Support/tessary/log/mirrorscreen_log/transferPanel_"));
  const std::string text = paneltest::LogText();
  EXPECT_TRUE(testsupport::Has(text, " Debug: File:() Line:(0) 电脑存储空间不足\r\n")) << text;
  // The line written while the folder was absent is gone for good, not held back and written
  // later.
  EXPECT_FALSE(testsupport::Has(text, "lost"));
}

TEST(TransferPanelLog, LinesOfTwoThreadsNeverMix) {
  paneltest::MakeLogFolder();
  constexpr int kLines = 300;
  auto write = [](char who) {
    const QMessageLogContext none;
    for (int i = 0; i < kLines; ++i) outputMessage(QtDebugMsg, none, QString(40, QChar(who)) + QString::number(i));
  };
  std::thread a(write, 'a');
  std::thread b(write, 'b');
  a.join();
  b.join();
  // One letter and 39 repeats of it by back-reference make the 40 characters of a single thread,
  // so a line mixing both cannot match. The pattern ends in \r because getline removes only the
  // \n.
  const std::regex whole(R"(\(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} [^)]+\) Debug: File:\(\) Line:\(0\) ([ab])\1{39}(\d+)\r)");
  std::istringstream lines(paneltest::LogText());
  std::string line;
  std::set<std::string> seen;
  while (std::getline(lines, line)) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, whole)) << line;
    // Letter and number together name a line, such as a17. 600 different keys mean that no line of
    // either thread was lost.
    seen.insert(m[1].str() + m[2].str());
  }
  EXPECT_EQ(seen.size(), 2u * kLines);
}

TEST(TransferPanelLog, OldFilesGoAtSixDays) {
  const std::string folder = testsupport::MakeTempDir("logs");
  const QDate today(2024, 3, 10);
  struct Entry {
    std::string name;
    bool stays;
  };
  // The whole name has to match: a prefix, a suffix or an impossible date keeps a file however old
  // it looks.
  const Entry files[] = {
      {"transferPanel_2024-03-04.log", false},  // 6 days
      {"transferPanel_2023-12-31.log", false},
      {"transferPanel_2024-03-05.log", true},  // 5 days
      {"transferPanel_2024-03-10.log", true},
      {"transferPanel_2024-03-12.log", true},  // the future
      {"transferPanel_2024-03-01.log.bak", true},
      {"old_transferPanel_2024-03-01.log", true},
      {".transferPanel_2024-03-01.log", true},  // hidden, and its date text is not a date
      {"transferPanel_2024-02-30.log", true},   // no such day
      {"notes.txt", true},
  };
  for (const Entry& e : files) testsupport::WriteFile(folder + "/" + e.name, "x");
  // Named like old logs, but a link and a folder: never removed.
  const std::string target = testsupport::MakeTempDir("target") + "/kept.log";
  testsupport::WriteFile(target, "t");
  // The link's date is nine days back and the folder's below eight, so by date alone both would
  // go. The target lies outside the folder, which lets the check below notice a removal that
  // followed the link.
  ASSERT_EQ(::symlink(target.c_str(), (folder + "/transferPanel_2024-03-01.log").c_str()), 0);
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(folder + "/transferPanel_2024-03-02.log")));

  TransferPanel::DeleteOldLogFiles(QString::fromStdString(folder), today);

  for (const Entry& e : files)
    EXPECT_EQ(QFileInfo::exists(QString::fromStdString(folder + "/" + e.name)), e.stays) << e.name;
  // isSymLink looks at the link itself, whereas exists would follow it to the target.
  EXPECT_TRUE(QFileInfo(QString::fromStdString(folder + "/transferPanel_2024-03-01.log")).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(target)));
  EXPECT_TRUE(QFileInfo(QString::fromStdString(folder + "/transferPanel_2024-03-02.log")).isDir());
  // A folder that is not there: nothing to do, nothing breaks.
  TransferPanel::DeleteOldLogFiles(QString::fromStdString(folder + "/missing"), today);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
