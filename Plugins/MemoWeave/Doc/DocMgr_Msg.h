#pragma once
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"

namespace SyncService {

// One message for the document worker's thread.
struct DocMgr_Msg {
  int id = DOC_MSG_UNKNOWN;
  std::string text;
  bool operator==(const DocMgr_Msg& other) const { return id == other.id && text == other.text; }
};

}  // namespace SyncService
