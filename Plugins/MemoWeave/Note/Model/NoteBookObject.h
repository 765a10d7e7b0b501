#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>

namespace SyncService {

class NoteDBModule;
class Notebook;

// The pairing of the local and the cloud copy of one notebook within a sync pass, with the state
// of each side (10: no copy on that side). Used on one thread; no lock.
class NoteBookObject {
 public:
  static constexpr std::int32_t kStateAbsent = 10;

  NoteBookObject();
  virtual ~NoteBookObject();
  NoteBookObject(const NoteBookObject&) = delete;
  NoteBookObject& operator=(const NoteBookObject&) = delete;

  // Takes the notebook as the local copy; its localDataStatus is the local state. Always true.
  bool InitLocal(std::shared_ptr<Notebook> notebook);
  // Takes the notebook as the cloud copy; the state is 3 minus its deleted value for -1, 0 and 1.
  // Any other value: the copy stays with state absent, false.
  bool InitCloud(std::shared_ptr<Notebook> notebook);
  // Deletes the local row of a clean notebook and gives the delete's result; a dirty notebook, or
  // a pairing without a local copy, keeps everything: true.
  bool IfNotDirtyClearIt(NoteDBModule* noteDB);

  // Appends a pairing for a local notebook; a guid already listed keeps its pairing as it is.
  static void MatchingLocal(std::shared_ptr<Notebook> notebook, std::list<std::shared_ptr<NoteBookObject>>& list);
  // Attaches a cloud notebook to the pairing of its guid, replacing an earlier cloud copy, or
  // appends a new pairing.
  static void MatchingCloud(std::shared_ptr<Notebook> notebook, std::list<std::shared_ptr<NoteBookObject>>& list);

  std::string guid;
  std::int32_t localState = kStateAbsent;
  std::shared_ptr<Notebook> localNotebook;
  std::int32_t cloudState = kStateAbsent;
  std::shared_ptr<Notebook> cloudNotebook;
};

}  // namespace SyncService
