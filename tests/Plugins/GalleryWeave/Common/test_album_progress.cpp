// Progress lines of the album client's transfers: ticks of the transfer module played against a
// set clock, and the lines the album log then holds.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace albumtest;
using AlbumSpace::AlbumHttpReq;

constexpr std::uint64_t kMiB = 1048576ULL;
constexpr std::int64_t kStart = 1767225600;  // seconds

struct Tick {
  std::int64_t second;  // after the start
  double now;           // bytes of the current request
};

struct Case {
  const char* name;
  bool download;
  std::uint64_t total;
  std::uint64_t finished;
  std::vector<Tick> ticks;
  const char* prefix;  // what every line of this case starts with
  std::vector<std::string> lines;
};

// The texts of the log's lines (after the last "][" of each record) that start with prefix.
std::vector<std::string> LinesStarting(const std::string& log, const std::string& prefix) {
  std::vector<std::string> out;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find("][" + prefix);
    if (at == std::string::npos) continue;
    std::string text = line.substr(at + 2);
    if (!text.empty() && text.back() == ']') text.pop_back();
    out.push_back(text);
  }
  return out;
}

class AlbumProgress : public AlbumClientTest {};

TEST_F(AlbumProgress, TicksGiveTheirLines) {
  if (!pSysLog) GTEST_SKIP() << "libLogKeep.dylib not built";
  const Case cases[] = {
      {"small download", true, 50 * kMiB, 0, {{0, 5 * kMiB}, {3, 50 * kMiB}}, "Download total[50.0M]", {}},
      {"steps of five", true, 200 * kMiB, 0,
       {{0, 0}, {0, 8 * kMiB}, {0, 10 * kMiB}, {0, 24 * kMiB}},
       "Download total[200.0M]",
       {"Download total[200.0M] 5% speed:[0.0M]", "Download total[200.0M] 12% speed:[0.0M]"}},
      {"jump to the end", true, 300 * kMiB, 0,
       {{0, 285 * kMiB}, {10, 300 * kMiB}},
       "Download total[300.0M]",
       {"Download total[300.0M] 95% speed:[0.0M]", "Download total[300.0M] 100% speed:[30.0M] totalTime[10] ok"}},
      {"done once, then time left", true, 400 * kMiB, 0,
       {{0, 388 * kMiB}, {1, 400 * kMiB}, {2, 400 * kMiB}, {3, 400 * kMiB}, {4, 400 * kMiB}},
       "Download total[400.0M]",
       {"Download total[400.0M] 97% speed:[0.0M]", "Download total[400.0M] totalTime[1] ok",
        "Download total[400.0M] speed:[133.3M] left_time[00:00:00]"}},
      // Three parts already counted: 16 MiB into the fourth is 3.6 percent of 3 GiB, read as 3.
      {"parts counted before", true, 3072 * kMiB, 96 * kMiB,
       {{0, 16 * kMiB}, {2, 16 * kMiB}},
       "Download total[3072.0M]",
       {"Download total[3072.0M] speed:[56.0M] left_time[00:00:52]"}},
      {"a day and more left", true, 102400 * kMiB, 0,
       {{0, 0}, {2, 1 * kMiB}},
       "Download total[102400.0M]",
       {"Download total[102400.0M] speed:[0.5M] left_time[08:53:18]"}},
      {"small upload", false, 50 * kMiB, 0, {{0, 0}, {0, 5 * kMiB}}, "Upload total[50.0M]",
       {"Upload total[50.0M] 10% speed:[0.0M]"}},
      {"upload to the end", false, 60 * kMiB, 0, {{0, 57 * kMiB}, {4, 60 * kMiB}}, "Upload total[60.0M]",
       {"Upload total[60.0M] 95% speed:[0.0M]", "Upload total[60.0M] 100% speed:[15.0M] totalTime[4] ok"}},
  };
  // Only this test's lines: earlier transfers of the same process write theirs into the same log.
  const std::size_t mark = AlbumLogText().size();
  std::int64_t now = kStart;
  client->SetClock([&] { return now * 1000; });
  for (const auto& c : cases) {
    AlbumHttpReq::TransferStats& stats = c.download ? client->DownloadStats() : client->UploadStats();
    stats.lastPercent = 0;
    stats.startTime = kStart;
    stats.lastLogTime = kStart;
    stats.finished = c.finished;
    stats.total = c.total;
    auto callback = c.download ? &AlbumHttpReq::DownLoadCallback : &AlbumHttpReq::UploadCallback;
    for (const auto& t : c.ticks) {
      now = kStart + t.second;
      EXPECT_EQ(callback(client.get(), 1.0, t.now), 0);
    }
  }
  ASSERT_TRUE(AlbumLogHas("Upload total[60.0M] 100% speed:[15.0M] totalTime[4] ok"));
  const std::string log = AlbumLogText().substr(mark);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinesStarting(log, c.prefix), c.lines);
  }
}

TEST_F(AlbumProgress, NothingWithoutAClientOrASize) {
  client->DownloadStats().total = 0;
  client->UploadStats().total = 0;
  EXPECT_EQ(AlbumHttpReq::DownLoadCallback(nullptr, 1, 1), 0);
  EXPECT_EQ(AlbumHttpReq::UploadCallback(nullptr, 1, 1), 0);
  EXPECT_EQ(AlbumHttpReq::DownLoadCallback(client.get(), 100, 100), 0);
  EXPECT_EQ(AlbumHttpReq::UploadCallback(client.get(), 100, 100), 0);
  EXPECT_EQ(client->DownloadStats().lastPercent.load(), 0);
  EXPECT_EQ(client->UploadStats().lastPercent.load(), 0);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
