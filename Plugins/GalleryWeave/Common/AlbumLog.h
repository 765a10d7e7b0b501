#pragma once
// Where the album plug-in's records go: one file below the user data folder, shared by the
// plug-in, its database instances and its cloud client.
#include <string>

#include "base/CommonTool.h"

namespace AlbumSpace {

// Appended to the user data folder.
inline const char* const kAlbumLogFolderTail = "/tessary/log/sync_service_log/";
inline const char* const kAlbumLogName = "SystemLog_Album.log";
// The module name under which the SQLite module's records of the album land ("DB-ALBUM").
inline const char* const kAlbumLogSuffix = "ALBUM";

inline std::string AlbumLogFolder() { return SystemTool::CommonTool::GetUserDataDir() + kAlbumLogFolderTail; }

}  // namespace AlbumSpace
