#pragma once
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/NoteDocMsg.h"
#include "Plugins/MemoWeave/Common/Model/IElement.h"
#include "Plugins/MemoWeave/Doc/DocMgr_Msg.h"
#include "Plugins/MemoWeave/Doc/DocSyncFailErrCode.h"

namespace SyncService {

// Shared functions of the document engine: the insert-or-update decision, the names of ids and
// failure codes, the three file-removal jobs and the local-name test.
class DocUtil {
 public:
  DocUtil() = delete;

  // Insert (0) when no Document row has the element's guid, else update (1); false, with op
  // unchanged, when the existence query gives no row.
  static bool GetOperatorType(const std::shared_ptr<IElement>& element, SQLOperatorType& op);
  // "UnKnown Msg" for an id without a name.
  static const char* GetMsgIDDesc(NOTE_DOC_MSG id);
  // The empty text for a code without a text.
  static const char* GetSyncFailMsgIDDesc(DocSyncFailErrCode code);
  static bool IsDownloadMsg(int id);

  // The removal jobs act only inside the document folders of the stores this plug-in has used
  // (storage folder + "/Note/Document/"), paths resolved first; anything else is refused with a
  // warning and removes nothing.
  // Removes content (a file, or a folder with all it holds) below a document folder.
  static bool RemoveFileMsg(const DocMgr_Msg& msg);
  // Removes the empty folders directly in content, which must be a store's document folder.
  static bool RemoveStoreEmptyPathMsg(const DocMgr_Msg& msg);
  // Removes every file below the folder of content (a document's file that stays) whose name
  // differs from content's; the folder must lie below a document folder.
  static bool RemoveParentOtherFileMsg(const DocMgr_Msg& msg);

  // True when the UTF-8 text holds characters that GBK cannot hold.
  static bool IsUnicodeString(const std::string& text);
};

}  // namespace SyncService
