#pragma once
#include <list>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"

namespace SyncService {

class File;
class FileDBModule;
class NoteDBModule;
class NoteObject;
class Resource;

// The tables a pairing writes through, and the change notices of what it wrote.
class NoteObjectPrivate {
 public:
  // The writers of the cloud copy: tags, resources with their files, then the note.
  bool TagtoLocal();
  bool ResourcetoLocal();
  bool NotetoLocal();
  bool WriteResource(std::shared_ptr<Resource> resource);
  void InitFileFn(std::string folder, std::shared_ptr<Resource> resource, std::shared_ptr<File> file);
  void WriteResourceFn(std::shared_ptr<Resource> resource);
  void WriteFileFn(std::shared_ptr<File> file);

  NoteObject* owner = nullptr;
  NoteDBModule* noteDB = nullptr;  // borrowed
  FileDBModule* fileDB = nullptr;  // borrowed
  // One per element written locally: the cloud tags, then the cloud resources, then the note.
  std::list<HasNewData> notices;
  // The cloud note's hdwContent was rebuilt from a handwriting package and is still to be written.
  bool hdwContentPending = false;
};

}  // namespace SyncService
