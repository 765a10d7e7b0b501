#pragma once
#include <string>

namespace SyncService {

// The document engine's entry as the sync manager drives it: Init at start-up, messages by
// NOTE_DOC_MSG id, Stop when the instruction thread quits. The plug-in's entry builds it.
class IDocWorker {
 public:
  virtual ~IDocWorker() {}
  // Starts the engine and its threads; true when it runs.
  virtual bool Init() = 0;
  // Stops and joins the engine's threads; it does no more work afterwards.
  virtual void Stop() = 0;
  // Runs an immediate message at once and answers its result; queues any other and answers true.
  virtual bool RecvMsg(int id, const std::string& text) = 0;
};

}  // namespace SyncService
