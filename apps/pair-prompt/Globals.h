#pragma once
// Process-wide values of the program (one per process).
#include <QDateTime>
#include <QSharedMemory>
#include <QString>

#include <atomic>

extern QString g_downalodPath;
extern QSharedMemory* shm;
extern QDateTime g_startTime;
extern QString fileType;
// Set when the storage-full notice is dismissed; the share session reads it.
extern std::atomic<bool> g_isexit;

namespace PairPrompt {

constexpr const char* kVersion = "2.0.0";

// Waits the program's Parts give in milliseconds; tests hand in short ones.
struct Waits {
  int answerMs = 18000;  // connect popup without an answer
  int postMs = 3000;     // one event post to the connection service
};

}  // namespace PairPrompt
