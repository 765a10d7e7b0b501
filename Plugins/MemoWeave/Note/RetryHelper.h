#pragma once
#include <memory>

namespace SyncService {

class RetryHelperPrivate;

// Downloads of resource files asked again by the window, and the video thumbnails.
class RetryHelper {
 public:
  RetryHelper();
  virtual ~RetryHelper();
  RetryHelper(const RetryHelper&) = delete;
  RetryHelper& operator=(const RetryHelper&) = delete;

  void Init();
  void RetryDownloadingResource(const char* exdata);
  void RetryCancelResource(const char* exdata);
  void UpdateVideoThumb();
  void Stop();

 private:
  std::unique_ptr<RetryHelperPrivate> d;
};

}  // namespace SyncService
