#pragma once
// The notes plug-in's log file: opened as the plug-in opens it, read back, and waited for (the
// logger writes on its own thread).
#include <string>

#include "base/CommonTool.h"
#include "base/LogHeader.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

namespace notetest {

inline const char* const kNoteLogName = "SystemLog_Note.log";

// The plug-in's log folder below the user data folder, with a trailing '/'.
inline std::string NoteLogFolder() {
  return SystemTool::CommonTool::GetUserDataDir() + "/tessary/log/sync_service_log/";
}

// Points the logger (when libLogKeep.dylib is built) at the note log, with the plug-in's settings.
inline void OpenNoteLog() {
  if (pSysLog)
    pSysLog->Init(NoteLogFolder(), kNoteLogName, "PLUGINS/MEMOWEAVE", "NOTE", 10485760ULL, 104857600ULL, 1, false);
}

inline std::string LogText() { return testsupport::ReadFile(NoteLogFolder() + kNoteLogName); }

// True once the note log holds piece.
inline bool LogHas(const std::string& piece, int waitMs = 30000) {
  return WaitUntil([&] { return LogText().find(piece) != std::string::npos; }, waitMs);
}

using testsupport::Occurrences;

}  // namespace notetest
