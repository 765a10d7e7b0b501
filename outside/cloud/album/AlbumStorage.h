#pragma once
// The album's storage server below "/astore": downloads by "x-yun-*" headers with ranges,
// thumbnails by size, and the whole, part and thumbnail PUTs. Refusals answer HTTP 200 with a
// "code" header and a short JSON body.
#include "outside/cloud/FaultTable.h"
#include "outside/cloud/album/AlbumModel.h"
#include "outside/standin/StandinServer.h"

namespace standin {
namespace cloud {

namespace albumpaths {
constexpr const char* kDownload = "/astore/api/file/download.do";
constexpr const char* kThumbPrefix = "/astore/api/file/thumb/";
constexpr const char* kUpload = "/astore/api/file/upload.do";
constexpr const char* kRangeUpload = "/astore/api/file/rangeUpload.do";
constexpr const char* kThumbUpload = "/astore/api/file/thumbUpload.do";
}  // namespace albumpaths

class AlbumStorage {
 public:
  explicit AlbumStorage(AlbumModel& model) : m_model(model) {}

  // One request below the storage server; the caller holds the model lock.
  Reply Handle(const Request& request, const CloudFault& fault);

  static Reply Refusal(int code, const std::string& msg);

 private:
  Reply Download(const Request& request, const CloudFault& fault);
  Reply Thumb(const Request& request, const CloudFault& fault);
  Reply Upload(const Request& request, const CloudFault& fault);
  // The account that owns metaId as an item or an upload under way; null when none does.
  AlbumAccount* OwnerOf(const std::string& metaId);
  // Whether the STS token is a valid one of this account.
  bool StsFits(const std::string& token, const std::string& openId) const;

  AlbumModel& m_model;
};

}  // namespace cloud
}  // namespace standin
