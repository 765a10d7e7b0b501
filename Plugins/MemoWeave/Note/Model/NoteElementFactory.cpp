/*
 * Turns a generation number into a concrete record class and hands it back as a shared pointer to
 * the base type, so callers pick a layout without naming the class.
 */
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"

#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "Plugins/MemoWeave/Common/Foundation/SharedNames.h"

namespace SyncService {

namespace {
}  // namespace

std::shared_ptr<Notebook> NoteElementFactory::MakeNotebook(int32_t generation) {
  // Notebooks have one special class, so the third and fourth generations get the plain Notebook
  // here, although notes and resources have classes of their own for them.
  if (generation == kGeneration2) return std::make_shared<Notebook2>();
  return std::make_shared<Notebook>();
}

std::shared_ptr<Note> NoteElementFactory::MakeNote(int32_t generation) {
  switch (generation) {
    case kGeneration1: return std::make_shared<Note>();
    case kGeneration3: return std::make_shared<Note3>();
    case kGeneration4: return std::make_shared<Note4>();
    // This branch also serves kGeneration2, which has no case of its own.
    default: return std::make_shared<Note2>();
  }
}

std::shared_ptr<Tag> NoteElementFactory::MakeTag(int32_t) { return std::make_shared<Tag>(); }

std::shared_ptr<Resource> NoteElementFactory::MakeResource(int32_t generation) {
  switch (generation) {
    case kGeneration1: return std::make_shared<Resource>();
    case kGeneration3: return std::make_shared<Resource3>();
    case kGeneration4: return std::make_shared<Resource4>();
    default: return std::make_shared<Resource2>();
  }
}

}  // namespace SyncService
