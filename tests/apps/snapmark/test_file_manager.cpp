// The capture files and the log: folders under the Application Support folder, the clean-up of
// old capture folders, the daily log appended across starts, the date texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <iostream>

#include "apps/snapmark/TFileManager.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using SnapMark::TFileManager;

QString AppSupport() { return QString::fromStdString(testsupport::HomeDir()) + "/Library/Application Support"; }
QString CaptureRoot() { return AppSupport() + "/tessary/screenCapture"; }

// A void function because ASSERT_TRUE returns from the function it stands in; a failure here is
// recorded but does not by itself stop the calling test.
void Touch(const QString& path, const QByteArray& bytes = "x") {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
  f.write(bytes);
}

// Hidden and System are included so that dot folders and dangling links are listed too. The plain
// sort makes the result comparable with expected lists sorted the same way; a missing folder gives
// an empty list.
QStringList Entries(const QString& folder) {
  QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  names.sort();
  return names;
}

class SnapMarkFileManager : public ::testing::Test {
 protected:
  // Wiped before each test, not after it, so each one starts without logs or capture folders.
  void SetUp() override { QDir(AppSupport()).removeRecursively(); }
};

TEST_F(SnapMarkFileManager, FoldersAndTheLogLine) {
  TFileManager files;
  files.Init();
  // The clean-up may still be running when Init() returns; waiting keeps it from changing folders
  // during the checks.
  files.cleanup().waitForFinished();
  const QString base = AppSupport() + "/tessary";
  EXPECT_EQ(files.baseDir(), base);
  EXPECT_EQ(files.currentDir(), base + "/screenCapture/" + TFileManager::createDateString(false));
  EXPECT_TRUE(QFileInfo(files.currentDir()).isDir());
  EXPECT_EQ(files.createFilePath(true), files.currentDir());
  // The number of capture folders that the clean-up keeps, today's included.
  EXPECT_EQ(files.numberFolder(), 10);
  files.log("has permission");
  files.log(QString::fromUtf8("截图 ok"));
  files.closeLog();
  files.log("after close");  // no file open: nothing happens
  QFile log(base + "/log/screenCapture/app-" + TFileManager::createDateString(false) + ".log");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QStringList lines = QString::fromUtf8(log.readAll()).split('\n');
  ASSERT_EQ(lines.size(), 4);  // three lines and the empty rest after the last line feed
  // Starts with the bracket that closes the time, so endsWith() proves that the process id follows
  // the time directly and the text follows the id, with nothing after it.
  const QString pid = QString("][%1]").arg(::getpid());
  EXPECT_TRUE(lines[0].endsWith(pid + "baseDir:" + base)) << lines[0].toStdString();
  EXPECT_TRUE(lines[1].endsWith(pid + "has permission"));
  EXPECT_TRUE(lines[2].endsWith(pid + QString::fromUtf8("截图 ok")));
  // [yyyy-MM-dd HH:mm:ss.SSS]
  EXPECT_TRUE(QRegExp("\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\].*").exactMatch(lines[1]));
  EXPECT_TRUE(lines[3].isEmpty());
}

TEST_F(SnapMarkFileManager, TwoStartsOnOneDayAppendToOneLog) {
  for (int run = 0; run < 2; ++run) {
    TFileManager files;
    files.Init();
    files.log(QString("run %1").arg(run));
    // Closed before the next round opens the same file, as a program that ended would leave it.
    files.closeLog();
    files.cleanup().waitForFinished();
  }
  const QString folder = AppSupport() + "/tessary/log/screenCapture";
  ASSERT_EQ(Entries(folder).size(), 1);
  QFile log(folder + "/" + Entries(folder)[0]);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(log.readAll());
  // Each Init() writes this line once, so two of them mean that the second start kept the content
  // of the first.
  EXPECT_EQ(text.count("baseDir:"), 2);
  EXPECT_LT(text.indexOf("run 0"), text.indexOf("run 1"));
}

TEST_F(SnapMarkFileManager, UnopenableLogLeavesLoggingSilent) {
  // A folder where the day's log file should be.
  const QString folder = AppSupport() + "/tessary/log/screenCapture";
  // mkpath makes a folder of the log's own name, and a folder cannot be opened for writing.
  QDir().mkpath(folder + "/app-" + TFileManager::createDateString(false) + ".log");
  TFileManager files;
  files.Init();
  files.cleanup().waitForFinished();
  EXPECT_EQ(files.fileHandle(), nullptr);
  files.log("nothing");
  // The capture folder does not depend on the log: it is made even when the log cannot be opened.
  EXPECT_TRUE(QFileInfo(files.currentDir()).isDir());
}

TEST_F(SnapMarkFileManager, CleanUpKeepsTheTenNewestFolders) {
  const QString today = TFileManager::createDateString(false);
  // Folders count by name in ascending order and the last ten stay. Ten dated folders and today's
  // make eleven, so 20200101 goes; "zz-notes" sorts after today and takes one of the ten places.
  struct Case {
    const char* what;
    QStringList folders;  // made before the start; today's is added by the start
    QStringList removed;
  } cases[] = {
      {"eleven with today: the oldest goes",
       {"20200101", "20200102", "20200103", "20200104", "20200105", "20200106", "20200107", "20200108",
        "20200109", "20200110"},
       {"20200101"}},
      {"ten with today: none goes",
       {"20200102", "20200103", "20200104", "20200105", "20200106", "20200107", "20200108", "20200109",
        "20200110"},
       {}},
      {"a name after the dates counts as newest",
       {"20200101", "20200102", "20200103", "20200104", "20200105", "20200106", "20200107", "20200108",
        "20200109", "zz-notes"},
       {"20200101"}},
      {"twelve: the two oldest go, a nested tree with them",
       {"20200101", "20200102", "20200103", "20200104", "20200105", "20200106", "20200107", "20200108",
        "20200109", "20200110", "20200111"},
       {"20200101", "20200102"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(AppSupport()).removeRecursively();
    // Each folder gets a subfolder, so removing one has to take a whole tree and not just an empty
    // folder.
    for (const QString& f : c.folders) QDir().mkpath(CaptureRoot() + "/" + f + "/inner");
    Touch(CaptureRoot() + "/" + c.folders[0] + "/inner/shot.png");
    // Never removed, never counted: hidden entries and plain files.
    QDir().mkpath(CaptureRoot() + "/.0000hidden");
    // The name sorts before the dates, so this file would be among the first to go if plain files
    // were counted.
    Touch(CaptureRoot() + "/00000000.png");
    // Taken before the start, so the expected list is this one plus today's folder minus the
    // removed names. The hidden folder and the plain file are in it and have to survive.
    const QStringList before = Entries(CaptureRoot());
    TFileManager files;
    files.Init();
    files.cleanup().waitForFinished();
    QStringList expected = before;
    if (!expected.contains(today)) expected << today;
    for (const QString& r : c.removed) expected.removeAll(r);
    expected.sort();
    EXPECT_EQ(Entries(CaptureRoot()), expected);
  }
}

TEST_F(SnapMarkFileManager, CleanUpNeverLeavesTheCaptureRoot) {
  // Links to folders outside, and odd names, among enough dated folders to start removing.
  const QString outside = QString::fromStdString(testsupport::MakeTempDir("outside"));
  Touch(outside + "/keep.txt");
  QDir().mkpath(CaptureRoot());
  for (int d = 1; d <= 12; ++d) QDir().mkpath(CaptureRoot() + QString::asprintf("/201901%02d", d));
  // Both links sort before the dates and would be the first to go if links counted as folders. One
  // leads to a real folder with a file in it, the other to nothing.
  QFile::link(outside, CaptureRoot() + "/00000000");
  QFile::link(outside + "/missing", CaptureRoot() + "/00000001");
  // The blank and the quotes check that the name is taken literally when the folder is removed.
  QDir().mkpath(CaptureRoot() + "/0 odd name 'x\"");
  TFileManager files;
  files.Init();
  files.cleanup().waitForFinished();
  EXPECT_TRUE(QFileInfo::exists(outside + "/keep.txt"));
  EXPECT_TRUE(QFileInfo(CaptureRoot() + "/00000000").isSymLink());
  EXPECT_TRUE(QFileInfo(CaptureRoot() + "/00000001").isSymLink());
  // 13 real folders and today's: the odd name sorts first and goes with the three oldest dates.
  EXPECT_FALSE(QFileInfo::exists(CaptureRoot() + "/0 odd name 'x\""));
  EXPECT_FALSE(QFileInfo::exists(CaptureRoot() + "/20190103"));
  EXPECT_TRUE(QFileInfo::exists(CaptureRoot() + "/20190104"));
}

TEST_F(SnapMarkFileManager, CleanUpWithoutACaptureRootStops) {
  TFileManager files;
  // Called without Init(), which would have made the capture root.
  files.deleteFolder();  // nothing listed, nothing made
  EXPECT_FALSE(QFileInfo::exists(CaptureRoot()));
}

// Runs only as the child of the test below, under faketime.
TEST(SnapMarkDateChild, PrintsTheDateTexts) {
  // The variable is set only by the parent test, so a normal run of all tests skips this one.
  if (!std::getenv("SNAPMARK_DATE_CHILD")) GTEST_SKIP() << "runs as a child under faketime only";
  TFileManager files;
  files.Init();
  files.log("at");
  files.closeLog();
  files.cleanup().waitForFinished();
  QFile log(files.logPath());
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  // The parent searches for these labels in the output. The first 20 characters of the log line
  // are the bracket and the time down to the seconds, without the milliseconds.
  std::cout << "DATE=" << TFileManager::createDateString(false).toStdString()
            << " STAMP=" << TFileManager::createDateString(true).toStdString()
            << " LOG=" << QFileInfo(files.logPath()).fileName().toStdString()
            << " LINE=" << QString::fromUtf8(log.readAll()).left(20).toStdString() << std::endl;
}

TEST(SnapMarkDateTexts, UnderFaketime) {
  const std::string faketime = testsupport::FindProgram("faketime");
  if (faketime.empty()) {
    // On the build server a missing tool is a failure, so the test cannot drop out unnoticed;
    // elsewhere it is skipped.
    if (testsupport::UnderCI()) FAIL() << "faketime is missing";
    GTEST_SKIP() << "faketime is missing";
  }
  // getenv() may return null, from which a std::string must not be built. The caller's options are
  // kept and the link order check is switched off behind them, because faketime preloads its
  // library ahead of the sanitizer's runtime.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  std::string out;
  // -f: the clock runs on from the given moment.
  const int rc = testsupport::RunProgram({"env", "TZ=UTC", "SNAPMARK_DATE_CHILD=1", "QT_QPA_PLATFORM=offscreen",
                                          "ASAN_OPTIONS=" + asan + ":verify_asan_link_order=0", faketime, "-f",
                                          "2024-01-31 15:45:02", testsupport::BinDir() + testsupport::SelfName(),
                                          "--gtest_filter=SnapMarkDateChild.*"},
                                         &out);
  ASSERT_EQ(rc, 0) << out;
  // The last digit of the seconds is left open because the clock runs on: started at 15:45:02, any
  // time up to 15:45:09 matches. The log line below is cut in the same way.
  EXPECT_NE(out.find("DATE=20240131 STAMP=2024013115450"), std::string::npos) << out;
  EXPECT_NE(out.find("LOG=app-20240131.log LINE=[2024-01-31 15:45:0"), std::string::npos) << out;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
