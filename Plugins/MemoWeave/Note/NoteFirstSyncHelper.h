#pragma once
#include <memory>

namespace SyncService {

class NoteFirstSyncHelperPrivate;

// The first full download of an account's notebooks and notes.
class NoteFirstSyncHelper {
 public:
  NoteFirstSyncHelper();
  virtual ~NoteFirstSyncHelper();
  NoteFirstSyncHelper(const NoteFirstSyncHelper&) = delete;
  NoteFirstSyncHelper& operator=(const NoteFirstSyncHelper&) = delete;

  void Init();
  // Runs the first full sync and returns when it has ended.
  void Start();
  void Stop();
  // True while a first full sync runs.
  bool GetWorking();
  // True at most once per run, when an interrupted first sync left its mark.
  bool GetFirstSyncFlag();
  // The last first full sync did not run to its end.
  bool GetIsInterrupted();

 private:
  friend class NoteFirstSyncHelperProbe;  // tests read the progress
  std::unique_ptr<NoteFirstSyncHelperPrivate> d;
};

}  // namespace SyncService
