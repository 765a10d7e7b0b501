#pragma once
// The file service behind "uploadUrl": whole, part and thumbnail uploads by PUT, downloads and
// thumbnails by GET and HEAD with byte ranges.
#include <string>

#include "outside/cloud/CloudState.h"
#include "outside/standin/StandinServer.h"

namespace standin {
namespace cloud {

class FileService {
 public:
  explicit FileService(CloudState& state) : m_state(state) {}

  // One request below the file service; the caller holds the state lock. wrongMd5 makes a
  // download carry an "x-yun-md5" that does not match its bytes.
  Reply Handle(const Request& request, bool wrongMd5);

 private:
  Reply Upload(const Request& request);
  Reply RangeUpload(const Request& request);
  Reply ThumbUpload(const Request& request);
  Reply Download(const Request& request, bool wrongMd5);
  Reply Thumb(const Request& request, bool wrongMd5);
  // Checks the upload headers; on failure reply holds the answer and null comes back.
  FileRecord* UploadTarget(const Request& request, Reply& reply);

  CloudState& m_state;
};

}  // namespace cloud
}  // namespace standin
