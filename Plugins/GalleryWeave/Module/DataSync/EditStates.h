#pragma once
// The exdata texts of a deletion that the window's edits send; the item states live in the store's
// own header.
#include "Plugins/GalleryWeave/Common/AlbumStates.h"

namespace AlbumSpace {
namespace EditStates {

// A deletion to the trash; one for good, which also leaves the item's group alone.
const char* const kExdataToTrash = "0";
const char* const kExdataForever = "1";

}  // namespace EditStates
}  // namespace AlbumSpace
