/*
 * Strips NUL bytes from the strings of parsed JSON records, in place. CleanChunk finds the lists
 * in a page, CleanList walks one of them, and Clean decides for each element whether it stays.
 * Input of another shape is left as it is, so callers need no type checks.
 */
#include "Plugins/MemoWeave/Common/Foundation/CloudText.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/LogHeader.h"

namespace SyncService {
namespace CloudText {

namespace {

const char* const kGuid = "guid";

bool HoldsNul(const Json::Value& value) {
  // The begin and end pointers keep the full length; a C string would end at the first NUL and
  // hide it.
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!value.isString() || !value.getString(&begin, &end) || begin == end) return false;
  return std::memchr(begin, '\0', static_cast<std::size_t>(end - begin)) != nullptr;
}

std::string WithoutNul(const Json::Value& value) {
  std::string text = value.asString();
  text.erase(std::remove(text.begin(), text.end(), '\0'), text.end());
  return text;
}

}  // namespace

bool Clean(Json::Value& entry, const char* kind) {
  if (!entry.isObject()) return true;
  bool cleaned = false;
  bool guidHeldNul = false;
  for (auto it = entry.begin(); it != entry.end(); ++it) {
    Json::Value& member = *it;
    if (member.isArray()) {
      for (Json::Value& text : member) {
        if (!HoldsNul(text)) continue;
        text = WithoutNul(text);
        cleaned = true;
      }
      continue;
    }
    if (!HoldsNul(member)) continue;
    // Recorded before the text is replaced, as the NUL is gone afterwards.
    if (it.name() == kGuid) guidHeldNul = true;
    member = WithoutNul(member);
    cleaned = true;
  }
  const Json::Value* guid = entry.find(kGuid, kGuid + std::strlen(kGuid));
  const std::string shown = guid && guid->isString() ? guid->asString() : std::string();
  if (guidHeldNul) {
    OLOG_ERROR("%s %s refused: its guid holds a NUL byte", kind, shown);
    return false;
  }
  if (cleaned) OLOG_WARN("%s %s: NUL bytes removed from its texts", kind, shown);
  return true;
}

void CleanList(Json::Value& list, const char* kind) {
  if (!list.isArray()) return;
  // Removal shifts the rest down, so i advances just for kept elements: when element 1 of 3 is
  // refused, the former element 2 is checked next at index 1.
  for (Json::ArrayIndex i = 0; i < list.size();) {
    if (Clean(list[i], kind)) {
      ++i;
      continue;
    }
    Json::Value removed;
    list.removeIndex(i, &removed);
  }
}

void CleanChunk(Json::Value& page, const char* name) {
  if (!page.isObject()) return;
  if (page.isMember(name)) CleanList(page[name], name);
  for (const char* group : {"remove", "delete"}) {
    // The isMember tests come first because operator[] on a non-const value would insert a missing
    // member.
    if (!page.isMember(group) || !page[group].isObject() || !page[group].isMember(name)) continue;
    CleanList(page[group][name], name);
  }
}

}  // namespace CloudText
}  // namespace SyncService
