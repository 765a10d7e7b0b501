// The calendar store as the plug-in holds it, in a weavehost child: from Start it commits in the
// write-ahead journal while the sqlite3 program reads it during a pass, and after Stop it is one
// file in its rollback journal; in a read-only folder it goes on in its old mode with one Warn.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/Plugins/AgendaWeave/support/CalendarDevice.h"
#include "tests/support/CountReader.h"
#include "tests/support/ReadOnlyFolder.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using calendartest::CalendarDevice;

const char* const kUser = "window-u";
const char* const kToken = "window-device-token-6a1f";
constexpr int64_t kStart = 1772442000000LL;
const char* const kNoWindow = "CalendarSync.db keeps its rollback journal";

class CalendarStoreWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    ASSERT_TRUE(cloud.Start());
    cloud.AddAccount(kUser, kToken);
    device = std::make_unique<CalendarDevice>("W", cloud.BaseUrl(), kUser, kToken);
  }
  void Open() {
    ASSERT_TRUE(device->Start());
    const std::size_t from = device->Mark();
    device->Command("OPEN_SYNC_BUTTON");
    ASSERT_TRUE(device->WaitCount("OPEN_SYNC_BUTTON_COMPLETE", 1, from)) << device->Output();
  }
  void SeedEvents(int count) {
    calendartest::SeedCloudEvents(cloud, kUser, count, "_window_event", "window event ", kStart);
  }
  bool Beside(const char* suffix) { return fs::exists(device->DbPath() + suffix); }

  standin::cloud::CalendarCloud cloud;
  std::unique_ptr<CalendarDevice> device;
};

TEST_F(CalendarStoreWindow, AReaderFollowsAPassAndStopLeavesOneFile) {
  constexpr int kEvents = 300;
  ASSERT_NO_FATAL_FAILURE(SeedEvents(kEvents));
  ASSERT_NO_FATAL_FAILURE(Open());
  EXPECT_EQ(device->Value("PRAGMA journal_mode;"), "wal");

  // Another process reads over and over while the pass commits: every read answers and the count
  // never goes back.
  testsupport::CountReader reader(device->DbPath(), "SELECT COUNT(*) FROM Events WHERE title LIKE 'window event %';");
  const bool synced = device->Sync();
  reader.Stop();
  ASSERT_TRUE(synced) << device->Output();
  ASSERT_NO_FATAL_FAILURE(reader.ExpectEveryReadAnsweredAndNoCountBack());
  EXPECT_TRUE(Beside("-wal"));

  EXPECT_EQ(device->Finish(), 0) << device->Output();
  EXPECT_FALSE(Beside("-wal"));
  EXPECT_FALSE(Beside("-shm"));
  EXPECT_EQ(device->Sql("PRAGMA journal_mode; PRAGMA integrity_check; SELECT COUNT(*) FROM Events WHERE title LIKE "
                        "'window event %';"),
            "delete\nok\n" + std::to_string(kEvents) + "\n");
}

TEST_F(CalendarStoreWindow, AStoreInAReadOnlyFolderGoesOnInItsOldModeWithOneWarning) {
  ASSERT_NO_FATAL_FAILURE(SeedEvents(3));
  ASSERT_NO_FATAL_FAILURE(Open());
  ASSERT_TRUE(device->Sync()) << device->Output();
  ASSERT_EQ(device->Finish(), 0) << device->Output();
  const std::string before = testsupport::ReadFile(device->DbPath());
  const std::size_t logFrom = device->LogText().size();

  testsupport::ReadOnlyFolder readOnly(device->dbDir);
  if (!readOnly.Ok()) GTEST_SKIP() << "no read-only folder on this machine: " << readOnly.Reason();
  ASSERT_NO_FATAL_FAILURE(Open());
  // A pass reads the store and ends, whatever its writes meet.
  EXPECT_NE(device->SyncPass(), CalendarDevice::Pass::None) << device->Output();
  EXPECT_EQ(device->Value("PRAGMA journal_mode;"), "delete");
  EXPECT_FALSE(Beside("-wal"));
  EXPECT_EQ(device->Finish(), 0) << device->Output();
  EXPECT_EQ(testsupport::ReadFile(device->DbPath()), before);
  const std::string log = device->LogText().substr(logFrom);
  if (!fs::exists(testsupport::BinDir() + "libLogKeep.dylib")) return;  // no log without the logger module
  EXPECT_EQ(calendartest::Occurrences(log, kNoWindow), 1) << log;
  EXPECT_EQ(calendartest::LinesWith(log, kNoWindow, "][W]["), 1) << log;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
