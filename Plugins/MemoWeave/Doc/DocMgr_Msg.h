#pragma once
#include <cstddef>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"

namespace SyncService {

// One document message, copied by value into every queue.
struct DocMgr_Msg {
  NOTE_DOC_MSG msgID = DOC_MSG_UNKNOWN;
  std::string content;

  DocMgr_Msg() = default;
  DocMgr_Msg(NOTE_DOC_MSG id, std::string text) : msgID(id), content(std::move(text)) {}

  // The upload cache's order: by id, then by content with ASCII letters folded to lower case and
  // bytes compared as signed values, so two guids differing only in case are one cache entry.
  bool operator<(const DocMgr_Msg& other) const {
    if (msgID != other.msgID) return msgID < other.msgID;
    const std::size_t n = content.size() < other.content.size() ? content.size() : other.content.size();
    for (std::size_t i = 0; i < n; ++i) {
      const signed char a = Folded(content[i]);
      const signed char b = Folded(other.content[i]);
      if (a != b) return a < b;
    }
    return content.size() < other.content.size();
  }
  // A queue that drops duplicates compares byte for byte, case included.
  bool operator==(const DocMgr_Msg& other) const { return msgID == other.msgID && content == other.content; }
  bool operator!=(const DocMgr_Msg& other) const { return !(*this == other); }

 private:
  static signed char Folded(char c) {
    return static_cast<signed char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
};

}  // namespace SyncService
