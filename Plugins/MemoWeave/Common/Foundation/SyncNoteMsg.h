#pragma once
// Window command read by the sync manager alone.
#include <string>

namespace SyncNoteMsg {
static const std::string NOTE_TAB_ACTIVE = "NOTE_TAB_ACTIVE";
}  // namespace SyncNoteMsg
