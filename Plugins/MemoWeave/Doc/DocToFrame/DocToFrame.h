#pragma once
#include <string>

namespace SyncService {

// Turns what happens in a document pass into window messages and usage events.
class DocToFrame {
 public:
  virtual ~DocToFrame();

  // The notices and the failure event of one error code: 23000 tells the window the cloud is
  // full, 401 that the token expired; every code but 0 becomes a "W688|10259" event with detail,
  // or the code's own text when detail is empty. Any thread.
  static void ProcessErrorCode(int code, const std::string& detail);
};

}  // namespace SyncService
