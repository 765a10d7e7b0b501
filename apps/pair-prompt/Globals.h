#pragma once
// Process-wide values of the program (one per process).
#include <QSharedMemory>
#include <QString>
#include <QtGlobal>

#include <atomic>

extern QString g_downalodPath;
extern QSharedMemory* shm;
// Milliseconds since 1970 of the process start, then of the last arrival of download data;
// written by the download thread, read on the GUI thread.
extern std::atomic<qint64> g_startTime;
// The extensions of the received files joined by "#"; written by the download thread only
// while a download runs, read after its end.
extern QString fileType;
// Set by the progress popup's cancel, cleared when a download starts.
extern std::atomic<bool> g_isStop;
// Set when a download has ended; never cleared.
extern std::atomic<bool> g_pingProcessExite;
// True at start; cleared while the storage-full notice is up, set again when it is dismissed.
// While it is clear, a lost link to the phone changes nothing.
extern std::atomic<bool> g_isexit;

namespace PairPrompt {

constexpr const char* kVersion = "2.0.0";

// Waits the program's Parts give in milliseconds; tests hand in short ones.
struct Waits {
  int answerMs = 18000;  // connect popup without an answer
  int postMs = 3000;     // one event post to the connection service
  int stallMs = 30000;   // a download that receives no byte for so long fails
};

}  // namespace PairPrompt
