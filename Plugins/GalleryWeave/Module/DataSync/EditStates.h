#pragma once
// The item states the window's edits read and write: the cloud's `status` and the user's choice
// in `user_status`, and the exdata texts of a deletion.
namespace AlbumSpace {
namespace EditStates {

constexpr int kUserStatusRestore = 2;
constexpr int kUserStatusTrashed = 3;
constexpr int kUserStatusTrash = 4;
constexpr int kUserStatusDelete = 5;
constexpr int kStatusInAlbum = 2;
constexpr int kStatusTrashedA = 3;
constexpr int kStatusTrashedB = 4;
// A deletion to the trash; one for good, which also leaves the item's group alone.
const char* const kExdataToTrash = "0";
const char* const kExdataForever = "1";

inline bool InTrash(int status) { return status == kStatusTrashedA || status == kStatusTrashedB; }

}  // namespace EditStates
}  // namespace AlbumSpace
