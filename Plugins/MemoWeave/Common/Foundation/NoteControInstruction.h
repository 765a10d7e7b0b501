/*
 * Declares a copyable record that pairs an operator with the data it needs, plus the operator
 * numbers and a name lookup for logs. One of two constructors fills it; the fields are public and
 * can be changed afterwards.
 */
#pragma once
#include <cstdint>
#include <string>

namespace SyncService {

// One order travelling through the instruction thread to the workers.
class NoteControInstruction {
 public:
  // The values index the name table behind GetString, so an enumerator must not be renumbered
  // without moving its name there. 6 and 35 are unused.
  enum Operator : std::int32_t {
    LOGIN = 0,
    OPENSYNCBUTTON = 1,
    CLOSESYNCBUTTON = 2,
    FIRSTSYNC = 3,
    SYNC = 4,
    LOCALCHANGESYNC = 5,
    SYNCWITHARETURNVALUE = 7,
    PATHCHANGE = 8,
    LOGOUT = 9,
    LOGOUTANDCLEAR = 10,
    QUIT = 11,
    NETWORKANOMALIES = 12,
    REGULARREPORTTO = 13,
    CHECKLOCALDATALOGIN = 14,
    CHECKLOCALDATALOGOUT = 15,
    CHECKSYNCEDDATACOMMON = 16,
    CHECKLOCALDATASINGLE = 17,
    CLEARLOCALALLDATA = 18,
    CLEANSLOCALDIRTYDATA = 19,
    CLEARSYNEDLOCALDATA = 20,
    CLEARFULLYSYNC = 21,
    CHANGEACCOUNT = 22,
    SAVEDATAANDSYNCCOMMON = 23,
    CONFIRMLOGOUT = 24,
    RETRYDOWNLOADINGRESOURCES = 25,
    RETRYCANCELRESOURCES = 26,
    RESETFAILED = 27,
    TPUSHNOTIFYNOTE = 28,
    TPUSHNOTIFYTODO = 29,
    TPUSHNOTIFYDOC = 30,
    TPUSHMESSAGEABNOTMAL = 31,
    RETRYSYNCNOTE = 32,
    NOTETABACTIVE = 33,
    DOCTABACTIVE = 34,
    STARTUPFIX = 36,
    NOTE_VIDEO_THUMB_UPDATE = 37,
    UNLOCK_ALL_LOCKED_NOTES = 38,
    SYNC_UNLOCK_NOTES = 39,
    NOTE_RECYCLE_BIN_DATA_CHANGES = 40,
    DOC_RECYCLE_BIN_DATA_CHANGES = 41,
  };

  // The LOGIN form.
  NoteControInstruction(Operator op, const std::string& openId, const std::string& token,
                        const std::string& storageDir, const std::string& exdata, bool noteSyncOn,
                        std::int32_t page);
  // exdata is the sole payload of this form; the other fields get empty, false or zero values.
  NoteControInstruction(Operator op, const std::string& exdata);
  NoteControInstruction(const NoteControInstruction& other) = default;
  NoteControInstruction& operator=(const NoteControInstruction& other) = default;

  // The operator's name, for logs.
  std::string GetString() const;
  // Takes a plain integer, so a number that matches no enumerator can be passed too.
  static std::string GetString(std::int32_t op);

  Operator op;
  std::string openId;
  std::string token;
  std::string storageDir;
  std::string exdata;
  bool noteSyncOn;
  std::int32_t page;
};

}  // namespace SyncService
