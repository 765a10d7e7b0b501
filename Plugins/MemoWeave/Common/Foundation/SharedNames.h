// Names and values the notes, to-do and documents sources share: the wire's keys and codes, the
// stores' states and the transfer module.
#pragma once

#include <cstdint>

namespace SyncService {

inline constexpr const char* kTransferModule = "libWireFetch.dylib";

// The cloud's request headers, reply keys and answers.
inline constexpr const char* kHeaderOpenId = "openId";
inline constexpr const char* kHeaderToken = "token";
inline constexpr const char* kHeaderUserId = "userId";
inline constexpr const char* kGuidKey = "guid";
inline constexpr const char* kLastUpdateCount = "lastUpdateCount";
inline constexpr const char* kDataKey = "data";
inline constexpr long kHttpOk = 200;
inline constexpr long kHttpPartial = 206;
inline constexpr std::int32_t kNotesSyncType = 0;
inline constexpr std::int64_t kNoUpdateCount = 0;
// The groups of an upload packet.
inline constexpr const char* kGroupCreate = "createSync";
inline constexpr const char* kGroupUpdate = "updateSync";
inline constexpr const char* kGroupDelete = "deleteSync";

// Cloud-disk file kinds.
inline constexpr std::int32_t kMetaTypeImage = 1;
inline constexpr std::int32_t kMetaVideo = 2;
inline constexpr std::int32_t kMetaTypeAudio = 4;

// Note kinds and the handwriting attachment's type.
inline constexpr std::int32_t kHandwritingNote = 100;
inline constexpr const char* kHandwritingMime = "hdw";
inline constexpr const char* kTableMime = "table";
// A notebook's parent at the top of the tree, and the colour of one without a usable colour.
inline constexpr const char* kTopLevelParent = "-1";
inline constexpr const char* kDefaultIconColor = "yellow";
// A note's content key when the note has no content of its own.
inline constexpr std::int32_t kNoContent = 0;

// Stored rows: generations of the note format, the dirty mark, lock states, fetched content.
inline constexpr const char* kNoteTable = "Note";
inline constexpr const char* kTagTable = "Tag";
inline constexpr const char* kResourceTable = "Resource";
inline constexpr std::int32_t kGeneration1 = 1;
inline constexpr std::int32_t kGeneration2 = 2;
inline constexpr std::int32_t kGeneration3 = 3;
inline constexpr std::int32_t kGeneration4 = 4;
inline constexpr std::int32_t kDirty = 1;
inline constexpr const char* kDirtyColumn = "dirty";
inline constexpr std::int32_t kLocked = 1;
inline constexpr std::int32_t kUnlockedNotSynced = 2;
inline constexpr const char* kContentFetched = "1";
inline constexpr const char* kFailure = "Database operation failure.";
// An element's local or cloud state.
inline constexpr std::int32_t kStateCreate = 1;
inline constexpr std::int32_t kStateUpdate = 2;
inline constexpr std::int32_t kStateRemove = 3;
inline constexpr std::int32_t kStateDelete = 4;
// File row status of a file that is on the cloud disk and on this computer.
inline constexpr std::int32_t kFileDownloaded = 3;

// Notices and progress texts.
inline constexpr std::int32_t kNoticeChanged = 1;
inline constexpr const char* kNoProgress = "";
// The detail of the host's sync-failure report.
inline constexpr const char* kFailureDetail = " ";

inline constexpr std::int64_t kMsPerSecond = 1000;

}  // namespace SyncService
