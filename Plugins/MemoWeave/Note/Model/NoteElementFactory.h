#pragma once
#include <cstdint>
#include <memory>

namespace SyncService {

class Notebook;
class Note;
class Tag;
class Resource;

// Makes new, empty note records of a schema generation. An unknown generation gives the first
// notebook generation but the second note and resource generation.
class NoteElementFactory {
 public:
  static std::shared_ptr<Notebook> MakeNotebook(int32_t generation);
  static std::shared_ptr<Note> MakeNote(int32_t generation);
  // Tags have one generation; the number is not used.
  static std::shared_ptr<Tag> MakeTag(int32_t generation);
  static std::shared_ptr<Resource> MakeResource(int32_t generation);
};

}  // namespace SyncService
