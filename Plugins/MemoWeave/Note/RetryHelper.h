#pragma once
#include <memory>

namespace SyncService {

class RetryHelperPrivate;

// Transfer progress of one resource file fetched again; data is its ResourceObject. A finished
// transfer reports 99: only the end of the resource's work gives 100. Returns 0.
int DownLoadCallback(void* data, double total, double done);

// Downloads of resource files asked again by the window, and the video thumbnails.
class RetryHelper {
 public:
  RetryHelper();
  // Stops first: the threads of a pass never outlive the object.
  virtual ~RetryHelper();
  RetryHelper(const RetryHelper&) = delete;
  RetryHelper& operator=(const RetryHelper&) = delete;

  bool Init();
  // Starts a pass over the resources named in exdata and returns; a pass still under way ends
  // first.
  void RetryDownloadingResource(const char* exdata);
  void RetryCancelResource(const char* exdata);
  void UpdateVideoThumb();
  // Cancels what is pending, lets the current transfer end and joins the pass's threads; later
  // requests are refused until the next Init.
  void Stop();

 private:
  std::unique_ptr<RetryHelperPrivate> d;
};

}  // namespace SyncService
