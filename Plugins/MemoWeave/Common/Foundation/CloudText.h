#pragma once
// Cloud texts reach SQL inside statement text, where a NUL byte ends the statement early: the
// element, and with it its whole page, would fail on every pass. Records read from the cloud pass
// through here first.
namespace Json {
class Value;
}

namespace SyncService {
namespace CloudText {

// Removes the NUL bytes from the text members of one element (its own members; nested element
// lists are checked where they are read), with one Warn record for the element. Returns false,
// with an Error record, when its "guid" held a NUL: the element is refused, since the cleaned
// guid could name another element.
bool Clean(Json::Value& entry, const char* kind);

// Clean for every object of the array list; refused elements are taken out of it.
void CleanList(Json::Value& list, const char* kind);

// CleanList for the list name of a chunk page, of its "remove" and of its "delete" groups.
void CleanChunk(Json::Value& page, const char* name);

}  // namespace CloudText
}  // namespace SyncService
