#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace SyncService {

class AccountHelperPrivate;

// The signed-in account for every thread of the plug-in: openId, token, USNs, the space-full flag
// and the guest's guide flags in memory; all but the token and the space-full flag also have a
// stored copy in table User. Get*/Set* work on memory; SetOpenID also adds a row for a new account.
// Write* and the Read* of single values work on the current account's row; ReadLocalInfo and
// ReadGuideInfo load stored values into memory; WriteGuideInfo (the guest's flags) and
// ResetLocalInfo (the USNs) change both.
class AccountHelper {
 public:
  AccountHelper();
  virtual ~AccountHelper();
  AccountHelper(const AccountHelper&) = delete;
  AccountHelper& operator=(const AccountHelper&) = delete;

  bool Init();
  std::string GetOpenID();
  bool SetOpenID(const std::string& openId);
  std::string GetToken();
  void SetToken(const std::string& token);
  int64_t GetNoteUSN();
  void SetNoteUSN(int64_t usn);
  int64_t GetToDoUSN();
  void SetToDoUSN(int64_t usn);
  int64_t GetDocUSN();
  void SetDocUSN(int64_t usn);
  bool GetSpaceFull();
  void SetSpaceFull(bool full);
  void ReadLocalInfo();
  bool ReadGuideInfo();
  bool IsSyncAccountConfig(int32_t& defaultNoteSynced, int32_t& defaultTodoPopover);
  void WriteGuideInfo(int32_t defaultNoteSynced, int32_t defaultTodoPopover, int32_t dirty);
  bool WriteNoteUSN(int64_t usn);
  bool WriteToDoUSN(int64_t usn);
  bool WriteDocUSN(int64_t usn);
  bool WriteMigrateSubmitTime(const std::string* time);
  int64_t ReadNoteFirstSyncUSN();
  bool WriteNoteFirstSyncUSN(int64_t usn);
  int32_t ReadUserRequestProtocolVersion();
  bool WriteUserRequestProtocolVersion(int32_t version);
  int32_t ReadClientVersion();
  bool WriteClientVersion(int64_t version);
  bool ResetLocalInfo();
  void ClearingCacheUSN();

 private:
  std::unique_ptr<AccountHelperPrivate> d;
};

}  // namespace SyncService
