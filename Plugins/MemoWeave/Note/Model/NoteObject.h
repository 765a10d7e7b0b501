#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"

namespace SyncService {

class CloudDiskClientModule;
class FileDBModule;
class Note;
class NoteCloudDiskTask;
class NoteDBModule;
class NoteObjectPrivate;
class Resource;
class Tag;

// The pairing of the local and the cloud copy of one note, each with its tags and resources, and
// the state of each side (0 clean, 1 create, 2 update, 3 remove, 4 delete, 10 no copy). Used by one
// thread at a time; it takes no lock.
class NoteObject {
 public:
  // The state of a side without a copy.
  static constexpr std::int32_t kStateAbsent = 10;

  NoteObject();
  virtual ~NoteObject();
  NoteObject(const NoteObject&) = delete;
  NoteObject& operator=(const NoteObject&) = delete;

  // Frees the cloud-disk client and the pool task.
  void DestoryTask();
  void SetNoteDBModule(NoteDBModule* noteDB);
  void SetFileDBModule(FileDBModule* fileDB);
  // Takes the note as the local copy; its localDataStatus is the local state. Always true.
  bool InitLocal(std::shared_ptr<Note> note, NoteDBModule* noteDB, FileDBModule* fileDB);
  // Takes the note as the cloud copy; the state follows its deleted value (1 update, 0 remove,
  // -1 delete). Any other value: logged, the copy stays with state absent, false.
  bool InitCloud(std::shared_ptr<Note> note, NoteDBModule* noteDB, FileDBModule* fileDB);
  // Takes every queued change notice; the queue is empty afterwards.
  std::list<HasNewData> PopMsg();
  // For a clean local note: deletes its tag, resource and file rows and collects the folders and
  // files the caller deletes on disk. A dirty note keeps everything. Always true.
  bool IfNotDirtyClearIt(std::list<std::string>& folders, std::list<std::string>& files);
  // The content, attribute and update times of both copies and the last content time seen from
  // the cloud; empty unless both copies are there and carry those times.
  std::string DisplayTime();
  // Whether a local resource's file has to go to the cloud; a resource the cloud deleted for good
  // while it lives locally is marked as updated and sent again.
  bool CheckLocalResourceUpload(std::shared_ptr<Resource> resource);
  // Writes the cloud copy locally: its tags, its resources with their files, then the note, each
  // with a change notice. Always true; a failed file shows in its File row.
  bool CloudtoLocal();
  // Whether the last CloudtoLocal stored the note's row (false without a cloud note or a store).
  bool NoteRowWritten() const;
  // Writes one cloud resource and its file locally, with a client not tied to the stop event.
  bool WriteResource(std::shared_ptr<Resource> resource);
  // The handwriting markup of a note from the "info.json" in folder; empty when it does not read.
  static std::string FormatNotehdwcontent(std::string& folder, std::shared_ptr<Note> note);

  // Filing of local rows and cloud records into a list of pairings, one pairing per note guid.
  static void MatchingLocalNote(std::shared_ptr<Note> note, std::list<std::shared_ptr<NoteObject>>& list,
                                NoteDBModule* noteDB, FileDBModule* fileDB);
  static void MatchingLocalTag(std::shared_ptr<Tag> tag, std::list<std::shared_ptr<NoteObject>>& list,
                               NoteDBModule* noteDB, FileDBModule* fileDB);
  static void MatchingLocalResource(std::shared_ptr<Resource> resource, std::list<std::shared_ptr<NoteObject>>& list,
                                    NoteDBModule* noteDB, FileDBModule* fileDB);
  static void MatchingCloudNote(std::shared_ptr<Note> note, std::list<std::shared_ptr<NoteObject>>& list,
                                NoteDBModule* noteDB, FileDBModule* fileDB);
  static bool MatchingCloudTag(std::shared_ptr<Tag> tag, std::list<std::shared_ptr<NoteObject>>& list,
                               NoteDBModule* noteDB, FileDBModule* fileDB);
  static bool MatchingCloudResource(std::shared_ptr<Resource> resource, std::list<std::shared_ptr<NoteObject>>& list,
                                    NoteDBModule* noteDB, FileDBModule* fileDB);

  std::string guid;
  std::int32_t localState = kStateAbsent;
  std::shared_ptr<Note> localNote;
  std::list<std::shared_ptr<Tag>> localTags;
  std::list<std::shared_ptr<Resource>> localResources;
  // Written by a pool task while the first full sync waits for it.
  std::atomic<std::int32_t> cloudState{kStateAbsent};
  std::shared_ptr<Note> cloudNote;
  std::list<std::shared_ptr<Tag>> cloudTags;
  std::list<std::shared_ptr<Resource>> cloudResources;
  // One cloud resource is not a table; never cleared.
  std::atomic<bool> hasFileResources{false};
  // The first full sync's pool task for this pairing, and the body it runs with the pairing.
  std::unique_ptr<NoteCloudDiskTask> cloudDiskTask;
  std::function<void(void*)> taskFunction;
  // Made on first need while the cloud copy is written locally.
  std::unique_ptr<CloudDiskClientModule> cloudDiskClient;
  std::unique_ptr<NoteObjectPrivate> priv;
};

}  // namespace SyncService
