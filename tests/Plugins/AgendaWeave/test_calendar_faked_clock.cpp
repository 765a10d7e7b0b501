// A signed-in calendar device under the calendar demo's faked clock: libfaketime reads the time
// from a file and leaves the monotonic clock real. With these settings Debian's libfaketime cuts
// every timed wait short, so the polling timer fires without pause; the device still asks the
// cloud no more often than its loop period allows, and its log stays small.
#include <gtest/gtest.h>

#include <glob.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "outside/cloud/calendar/CalendarCloud.h"
#include "tests/Plugins/AgendaWeave/support/CalendarDevice.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using calendartest::CalendarDevice;

const char* const kUser = "faked-clock-u";
const char* const kToken = "faked-clock-token-51c7";
// How long the device is watched: long enough for a misfiring timer to show, as the demo ran.
constexpr std::chrono::seconds kWatched{10};
// A log line is a few hundred bytes: a pass and its start fit well below this.
constexpr std::size_t kMostLogBytes = 256 * 1024;

std::string FaketimeLibrary() {
  glob_t found{};
  std::string path;
  if (::glob("/usr/lib/*/faketime/libfaketimeMT.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0)
    path = found.gl_pathv[0];
  ::globfree(&found);
  return path;
}

TEST(CalendarFakedClock, ASignedInDeviceAsksTheCloudAsOftenAsItsPeriodAllows) {
#if defined(__SANITIZE_THREAD__)
  // libfaketime's own wrappers of the waits and locks confuse the thread build's; the plain and
  // address builds run this test.
  GTEST_SKIP() << "libfaketime under the thread sanitizer";
#endif
  const std::string preload = FaketimeLibrary();
  if (preload.empty()) {
    if (testsupport::UnderCI()) FAIL() << "libfaketime is missing under CI";
    GTEST_SKIP() << "libfaketime is missing";
  }
  standin::cloud::CalendarCloud cloud;
  ASSERT_TRUE(cloud.Start());
  cloud.AddAccount(kUser, kToken);
  CalendarDevice device("faked", cloud.BaseUrl(), kUser, kToken);
  const std::string clock = device.home + "/clock";
  testsupport::WriteFile(clock, "+0\n");
  const char* given = std::getenv("ASAN_OPTIONS");
  // The clock library comes first in the child, before a sanitizer's runtime.
  const std::string asan = std::string(given && *given ? given : "detect_leaks=1") + ":verify_asan_link_order=0";
  device.extraEnv = {"LD_PRELOAD=" + preload, "FAKETIME_TIMESTAMP_FILE=" + clock, "FAKETIME_CACHE_DURATION=1",
                     "FAKETIME_DONT_FAKE_MONOTONIC=1", "NO_FAKE_STAT=1", "ASAN_OPTIONS=" + asan};
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(device.Start());
  // The timer's first tick comes at once: one pass, which asks for the mapping.
  ASSERT_TRUE(device.WaitCount(CalendarDevice::kPassReport, 1)) << device.Output();
  // A misfiring timer shows within the span; a well-behaved one asks nothing more.
  const auto left = kWatched - (std::chrono::steady_clock::now() - started);
  const int leftMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
  EXPECT_FALSE(WaitUntil([&] { return cloud.Requests().size() > 3; }, leftMs > 0 ? leftMs : 0))
      << cloud.Requests().size() << " requests";
  EXPECT_LE(cloud.Requests().size(), 3u);
  EXPECT_LE(device.Passes(), 2);
  EXPECT_EQ(device.Finish(), 0) << device.Output();
  EXPECT_LT(device.LogText().size(), kMostLogBytes);
  EXPECT_LT(device.Output().size(), kMostLogBytes);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
