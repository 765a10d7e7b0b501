#pragma once
// Reads a seed document into a stand-in phone: its album, its answers and its fault table.
//
// {"deviceName"?, "hasAlbumBackupInfo"?, "paging"? ("None", "Overlapping", "NeverEnds",
//  "Repeating", "Endless"),
//  "albums": [{"group_id", "group_name", "isInOtherAlbum"?,
//    "items": [{the keys of the phone's album list ("id", "display_name", "data", "size",
//      "media_type", "group_id", "live_photo", ...), "text"? | "base64"? (the bytes served; else a
//      pattern of "size" bytes), "hasThumb"?}]}],
//  "virtualVideoFiles"? {"<virtual_video_id>": "<text of movie_basic.mp4>"},
//  "answerFaults"? {"<API path>": "NotJson" | "EmptyObject" | "NullData" | "IsEndAbsent" | "IsEndString"},
//  "fileFaults"? {"<phone path>": {"status"?, "delayMs"?, "closeAfterBytes"?, "malformedBody"?,
//    "trickleBytes"?, "trickleIntervalMs"?}}}
// An item without "data" lives at "/sdcard/DCIM/<display_name>"; one with given bytes and no
// "size" lists their length. Texts are taken byte for byte, whatever they hold.
#include <string>

namespace Json {
class Value;
}

namespace phonestandin {

class StandinPhone;

// False (with the reason) for a seed of the wrong shape; the phone may then hold part of it.
bool LoadPhoneSeed(const Json::Value& seed, StandinPhone& phone, std::string* error);

}  // namespace phonestandin
