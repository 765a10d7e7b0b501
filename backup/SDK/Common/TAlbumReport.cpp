/*
 * Keeps the running totals of a backup in atomics, so that one thread can add while another builds
 * the message. Init starts the clock and Complete fixes the duration. The message reads each
 * counter separately, so during a run its numbers may come from slightly different moments.
 */
#include "backup/SDK/Common/TAlbumReport.h"

#include <json/json.h>

#include "backup/SDK/Common/Clock.h"
#include "backup/SDK/Common/JsonWriter.h"

namespace TBackup {

TAlbumReport::TAlbumReport() { Init(); }

void TAlbumReport::Init() {
  pic_num = 0;
  pic_size = 0;
  video_num = 0;
  video_size = 0;
  sum_size = 0;
  sum_duration = 0;
  start_time = NowMs();
}

void TAlbumReport::Complete() { sum_duration = NowMs() - start_time.load(); }

void TAlbumReport::AppendPicNum(int n) { pic_num += n; }
void TAlbumReport::AppendVideoNum(int n) { video_num += n; }
void TAlbumReport::AppendPicSize(long long n) { pic_size += n; }
void TAlbumReport::AppendVideoSize(long long n) { video_size += n; }
void TAlbumReport::AppendSumSize(long long n) { sum_size += n; }

std::string TAlbumReport::ToMsgString() const {
  std::int64_t duration = sum_duration.load();
  // Zero means that no duration has been stored yet. With a start of 1000 and a clock at 4500, the
  // message then carries 3500.
  if (duration == 0) duration = NowMs() - start_time.load();
  Json::Value root(Json::objectValue);
  root["pic_num"] = static_cast<Json::Int>(pic_num.load());
  root["pic_size"] = static_cast<Json::Int64>(pic_size.load());
  root["video_num"] = static_cast<Json::Int>(video_num.load());
  root["video_size"] = static_cast<Json::Int64>(video_size.load());
  root["sum_size"] = static_cast<Json::Int64>(sum_size.load());
  root["sum_duration"] = static_cast<Json::Int64>(duration);
  return WriteJson(root);
}

}  // namespace TBackup
