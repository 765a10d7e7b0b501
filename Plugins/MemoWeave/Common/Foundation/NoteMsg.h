#pragma once
// Message names only the notes plug-in uses. Each value is its own name; commands are matched
// case-sensitively.
#include <string>

namespace NoteMsg {
// Window commands.
static const std::string ACTIVE_DOWNLOAD_DOCUMENT = "ACTIVE_DOWNLOAD_DOCUMENT";
static const std::string ACTIVE_DOWNLOAD_DOCUMENT_CANCEL = "ACTIVE_DOWNLOAD_DOCUMENT_CANCEL";
static const std::string DOC_TAB_ACTIVE = "DOC_TAB_ACTIVE";
static const std::string NOTE_RECYCLE_BIN_DATA_CHANGES = "NOTE_RECYCLE_BIN_DATA_CHANGES";
static const std::string DOC_RECYCLE_BIN_DATA_CHANGES = "DOC_RECYCLE_BIN_DATA_CHANGES";
}  // namespace NoteMsg
