#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace SyncService {

class Note;
class Tag;
class Resource;
class NoteDBModule;
class FileDBModule;

// The pairing of a local and a cloud copy of one note. Only the cloud side exists so far: the
// note API client fills it during the first sync and the content fetches.
class NoteObject {
 public:
  // The state of a copy that is not there.
  static constexpr std::int32_t kStateAbsent = 10;

  NoteObject();
  virtual ~NoteObject();
  NoteObject(const NoteObject&) = delete;
  NoteObject& operator=(const NoteObject&) = delete;

  // Takes the note as the cloud copy and its guid as the pairing's; false (state absent) when
  // the note's deleted value is none of 1, 0 and -1.
  bool InitCloud(const std::shared_ptr<Note>& note, NoteDBModule* noteDB, FileDBModule* fileDB);

  std::string guid;
  std::shared_ptr<Note> cloudNote;
  std::list<std::shared_ptr<Tag>> cloudTags;
  std::list<std::shared_ptr<Resource>> cloudResources;
  std::int32_t localState = kStateAbsent;
  std::int32_t cloudState = kStateAbsent;
  NoteDBModule* noteDB = nullptr;
  FileDBModule* fileDB = nullptr;
};

}  // namespace SyncService
