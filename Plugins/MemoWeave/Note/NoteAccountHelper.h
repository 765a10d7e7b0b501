#pragma once
#include <memory>

namespace SyncService {

class NoteAccountHelperPrivate;

// Log-in to the business server, the account configuration and the built-in default note.
class NoteAccountHelper {
 public:
  NoteAccountHelper();
  virtual ~NoteAccountHelper();
  NoteAccountHelper(const NoteAccountHelper&) = delete;
  NoteAccountHelper& operator=(const NoteAccountHelper&) = delete;

  void Init();
  void LogIn();
  void SyncAccountConfig(bool force);
  void FixDefaultFileEncoding();
  void Stop();

 private:
  std::unique_ptr<NoteAccountHelperPrivate> d;
};

}  // namespace SyncService
