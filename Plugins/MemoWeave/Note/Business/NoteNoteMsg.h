#pragma once
// Message names of the note module towards the suite's window. Each value is its own name.
#include <string>

namespace SyncService {
namespace NoteNoteMsg {

extern const std::string START_SYNC_NORMAL;
extern const std::string NOTE_DATA_CHANGE;
extern const std::string END_SYNC_NORMAL;
extern const std::string START_SYNC_RECYCLE;
extern const std::string SYNC_NOTE_FROM_RECYCLEBIN;
extern const std::string END_SYNC_RECYCLE;
extern const std::string RETRY_DOWNLOADING_RESOURCES;  // command from the window
extern const std::string RESPOND_DOWNLOADING_RESOURCES;
extern const std::string RETRY_CANCEL_RESOURCES;  // command from the window
extern const std::string RESPOND_CANCEL_RESOURCES;
extern const std::string RETRY_SYNC_NOTE;          // command from the window
extern const std::string NOTE_SYNC_SINGLE;         // command from the window; exdata names the "guid"
extern const std::string UNLOCK_ALL_LOCKED_NOTES;  // command from the window
extern const std::string NOTE_STATUS_CHANGE;
extern const std::string NOTE_RELAY_SYNC;
extern const std::string NOTE_ACCOUNT_INFO_CHANGES;

}  // namespace NoteNoteMsg
}  // namespace SyncService
