/*
 * Builds instruction objects and turns their operator number into a name through a table indexed
 * by that number. The object's GetString passes its own op to the static one, which also accepts a
 * bare number. A value without a name yields a fixed text, so a log line can still be written for
 * it.
 */
#include "Plugins/MemoWeave/Common/Foundation/NoteControInstruction.h"

namespace SyncService {

NoteControInstruction::NoteControInstruction(Operator op_, const std::string& openId_, const std::string& token_,
                                             const std::string& storageDir_, const std::string& exdata_,
                                             bool noteSyncOn_, std::int32_t page_)
    : op(op_), openId(openId_), token(token_), storageDir(storageDir_), exdata(exdata_), noteSyncOn(noteSyncOn_),
      page(page_) {}

// openId, token and storageDir stay empty here, and false and 0 are fillers rather than choices of
// the caller.
NoteControInstruction::NoteControInstruction(Operator op_, const std::string& exdata_)
    : op(op_), exdata(exdata_), noteSyncOn(false), page(0) {}

std::string NoteControInstruction::GetString() const { return GetString(op); }

std::string NoteControInstruction::GetString(std::int32_t op) {
  // The position in the table is the operator's value, so a new name goes at the index of its
  // enumerator. The nullptr entries at 5, 6, 35 and 36 keep the later names in place; dropping one
  // would shift them, and 7 would no longer give SYNCWITHARETURNVALUE.
  static const char* const names[] = {"LOGIN",
                                      "OPENSYNCBUTTON",
                                      "CLOSESYNCBUTTON",
                                      "FIRSTSYNC",
                                      "SYNC",
                                      nullptr,
                                      nullptr,
                                      "SYNCWITHARETURNVALUE",
                                      "PATHCHANGE",
                                      "LOGOUT",
                                      "LOGOUTANDCLEAR",
                                      "QUIT",
                                      "NETWORKANOMALIES",
                                      "REGULARREPORTTO",
                                      "CHECKLOCALDATALOGIN",
                                      "CHECKLOCALDATALOGOUT",
                                      "CHECKSYNCEDDATACOMMON",
                                      "CHECKLOCALDATASINGLE",
                                      "CLEARLOCALALLDATA",
                                      "CLEANSLOCALDIRTYDATA",
                                      "CLEARSYNEDLOCALDATA",
                                      "CLEARFULLYSYNC",
                                      "CHANGEACCOUNT",
                                      "SAVEDATAANDSYNCCOMMON",
                                      "CONFIRMLOGOUT",
                                      "RETRYDOWNLOADINGRESOURCES",
                                      "RETRYCANCELRESOURCES",
                                      "RESETFAILED",
                                      "TPUSHNOTIFYNOTE",
                                      "TPUSHNOTIFYTODO",
                                      "TPUSHNOTIFYDOC",
                                      "TPUSHMESSAGEABNOTMAL",
                                      "RETRYSYNCNOTE",
                                      "NOTETABACTIVE",
                                      "DOCTABACTIVE",
                                      nullptr,
                                      nullptr,
                                      "NOTE_VIDEO_THUMB_UPDATE",
                                      "UNLOCK_ALL_LOCKED_NOTES",
                                      "SYNC_UNLOCK_NOTES",
                                      "NOTE_RECYCLE_BIN_DATA_CHANGES",
                                      "DOC_RECYCLE_BIN_DATA_CHANGES"};
  // Derived from the table, which holds 42 entries, so the limit grows with it: 41 is the last
  // valid index and 42 gets the fallback.
  const std::int32_t count = static_cast<std::int32_t>(sizeof(names) / sizeof(names[0]));
  // The range tests must come before the table read, and the nullptr test before the return, since
  // building a std::string from a null pointer is undefined.
  if (op < 0 || op >= count || names[op] == nullptr) return "NoteControInstruction Operator GetString undefined";
  return names[op];
}

}  // namespace SyncService
