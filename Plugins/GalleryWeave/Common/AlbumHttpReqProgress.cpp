// Progress lines of downloads and uploads: total size, percent, speed and the time left. They
// only log; a transfer stops only through the transfer module's stop flag.
#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

namespace AlbumSpace {

namespace {

constexpr double kMiB = 1048576.0;
// A percent line needs a gain of at least this many points over the last one logged: after 12% the
// next comes at 17% or later.
constexpr std::int64_t kPercentStep = 5;
constexpr std::int64_t kFull = 100;
constexpr std::int64_t kLeftTimeEverySeconds = 2;
constexpr std::int64_t kDaySeconds = 86400;
// A speed inside this band counts as none.
constexpr double kStillLow = -0.0001;
constexpr double kStillHigh = 0.00001;

// These are printf-style formats, and Progress passes fixed arguments to each: percent takes a
// double, a long long and a double, finalPercent one more long long, done a double and a long
// long, left two doubles and three ints. Change a text and its log call together.
struct Texts {
  const char* percent;
  const char* finalPercent;
  const char* done;
  const char* left;
};

const Texts kDownloadTexts = {
    "Download total[%0.1fM] %lld%% speed:[%0.1fM]", "Download total[%0.1fM] %lld%% speed:[%0.1fM] totalTime[%lld] ok",
    "Download total[%0.1fM] totalTime[%lld] ok", "Download total[%0.1fM] speed:[%0.1fM] left_time[%02d:%02d:%02d]"};
const Texts kUploadTexts = {
    "Upload total[%0.1fM] %lld%% speed:[%0.1fM]", "Upload total[%0.1fM] %lld%% speed:[%0.1fM] totalTime[%lld] ok",
    "Upload total[%0.1fM] totalTime[%lld] ok", "Upload total[%0.1fM] speed:[%0.1fM] left_time[%02d:%02d:%02d]"};

}  // namespace

// The context is the client that registered the callback. The total handed in is ignored, since
// Progress works from the one stored in the stats.
int AlbumHttpReq::DownLoadCallback(void* context, double, double now) {
  if (!context) return 0;
  auto* client = static_cast<AlbumHttpReq*>(context);
  return OLMAR_GUARD(0, [&] { return client->Progress(client->m_down, now, true); });
}

// A null context is a normal case here: UploadRequest registers one for thumbnails and whole
// files, so only parts reach Progress.
int AlbumHttpReq::UploadCallback(void* context, double, double now) {
  if (!context) return 0;
  auto* client = static_cast<AlbumHttpReq*>(context);
  return OLMAR_GUARD(0, [&] { return client->Progress(client->m_up, now, false); });
}

// Adds the bytes of the running request to those already finished, so several parts count as one
// transfer: total 1000, finished 400 and now 100 give 50%.
int AlbumHttpReq::Progress(TransferStats& stats, double now, bool download) {
  if (stats.total == 0) return 0;
  const Texts& texts = download ? kDownloadTexts : kUploadTexts;
  const double total = static_cast<double>(stats.total);
  const double done = static_cast<double>(stats.finished) + now;
  const std::int64_t percent = static_cast<std::int64_t>(done * 100.0 / total);
  // Small downloads are not logged; every upload is.
  if (download && stats.total < kWholeFileLimit) return 0;

  const double totalMiB = total / kMiB;
  auto speedAt = [&](std::int64_t second) {
    // This is the average since the start, not the current rate: 50 MiB after 10 seconds gives
    // 5.0. Within the first second it is 0, which avoids dividing by zero.
    return second != stats.startTime ? (done / kMiB) / static_cast<double>(second - stats.startTime) : 0.0;
  };
  const std::int64_t current = NowSeconds();
  if (percent - stats.lastPercent.load() >= kPercentStep) {
    const double speed = speedAt(current);
    stats.lastLogTime = current;
    stats.lastPercent.exchange(percent);
    if (stats.lastPercent.load() == kFull) {
      OLOG_INFO(texts.finalPercent, totalMiB, static_cast<long long>(percent), speed,
                static_cast<long long>(stats.lastLogTime - stats.startTime));
    } else {
      OLOG_INFO(texts.percent, totalMiB, static_cast<long long>(percent), speed);
    }
  } else if (percent == kFull && stats.lastPercent.load() != kFull) {
    // Reached when the last gain is under five points, such as 97 to 100. Storing 100 keeps later
    // calls from logging the end again.
    stats.lastLogTime = current;
    stats.lastPercent.store(kFull);
    OLOG_INFO(texts.done, totalMiB, static_cast<long long>(stats.lastLogTime - stats.startTime));
  }
  // Percent lines also set lastLogTime, so this line appears only after two seconds without either
  // kind.
  if (current - stats.lastLogTime >= kLeftTimeEverySeconds) {
    const double speed = speedAt(current);
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    if (!(speed >= kStillLow && speed <= kStillHigh)) {
      // With 300 MiB in total, 100 done and a speed of 2, 100 seconds are left, shown as 00:01:40.
      const double left = ((total - done) / kMiB) / speed;
      const std::uint64_t whole = left > 0 ? static_cast<std::uint64_t>(left) : 0;
      const int inDay = static_cast<int>(whole % static_cast<std::uint64_t>(kDaySeconds));
      hours = inDay / 3600;
      minutes = (inDay % 3600) / 60;
      seconds = inDay % 60;
    }
    stats.lastLogTime = current;
    OLOG_INFO(texts.left, totalMiB, speed, hours, minutes, seconds);
  }
  return 0;
}

}  // namespace AlbumSpace
