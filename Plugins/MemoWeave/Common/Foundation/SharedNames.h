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
inline constexpr long kHttpOk = 200;
inline constexpr long kHttpPartial = 206;
inline constexpr std::int32_t kNotesSyncType = 0;
inline constexpr std::int64_t kNoUpdateCount = 0;

// Cloud-disk file kinds.
inline constexpr std::int32_t kMetaTypeImage = 1;
inline constexpr std::int32_t kMetaVideo = 2;
inline constexpr std::int32_t kMetaTypeAudio = 4;

// Note kinds and the handwriting attachment's type.
inline constexpr std::int32_t kHandwritingNote = 100;
inline constexpr const char* kHandwritingMime = "hdw";

// Stored rows: generations of the note format, the dirty mark, lock states, fetched content.
inline constexpr const char* kNoteTable = "Note";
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

// Notices and progress texts.
inline constexpr std::int32_t kNoticeChanged = 1;
inline constexpr const char* kNoProgress = "";

}  // namespace SyncService
