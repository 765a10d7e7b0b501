#pragma once
// The totals of one backup job, reported to the host and copied into usage events.
#include <atomic>
#include <cstdint>
#include <string>

namespace TBackup {

class TAlbumReport {
 public:
  TAlbumReport();

  // Counters and duration to 0, start time to now.
  void Init();
  // Duration = now - start time.
  void Complete();

  void AppendPicNum(int n);
  void AppendVideoNum(int n);
  void AppendPicSize(long long n);
  void AppendVideoSize(long long n);
  void AppendSumSize(long long n);

  // Compact JSON; a job not yet complete reports its elapsed time.
  std::string ToMsgString() const;

  std::atomic<std::int32_t> pic_num{0};
  std::atomic<std::int64_t> pic_size{0};
  std::atomic<std::int32_t> video_num{0};
  std::atomic<std::int64_t> video_size{0};
  std::atomic<std::int64_t> sum_size{0};
  std::atomic<std::int64_t> sum_duration{0};
  std::atomic<std::int64_t> start_time{0};
};

}  // namespace TBackup
