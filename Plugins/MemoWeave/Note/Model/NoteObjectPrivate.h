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

// Where the write of a cloud resource reads the stored rows and puts its own.
class ResourceRowSink {
 public:
  virtual ~ResourceRowSink() = default;
  // True when the resource has a row; stored then holds its key and file.
  virtual bool ReadStored(const std::string& guid, std::shared_ptr<Resource>& stored) = 0;
  virtual bool ReadFile(const std::string& fileID, std::shared_ptr<File>& file) = 0;
  // The resource row alone.
  virtual bool WriteRow(std::shared_ptr<Resource> resource) = 0;
  // The rows, then their folder paths when set, which are cleared.
  virtual void WriteResourceFn(std::shared_ptr<Resource> resource) = 0;
  virtual void WriteFileFn(std::shared_ptr<File> file) = 0;
};

// Writes a cloud resource with its cloud-disk file (fetched when the key changed) and, for a
// handwriting package of owner's cloud note, rebuilds the note's hdwContent and sets
// hdwContentPending. owner may be null; resource must not be.
bool WriteCloudResource(NoteObject* owner, const std::shared_ptr<Resource>& resource, ResourceRowSink& sink,
                        bool& hdwContentPending);

// The tables a pairing writes through, and the change notices of what it wrote.
class NoteObjectPrivate : public ResourceRowSink {
 public:
  // The writers of the cloud copy: tags, resources with their files, then the note.
  bool TagtoLocal();
  bool ResourcetoLocal();
  bool NotetoLocal();
  bool WriteResource(std::shared_ptr<Resource> resource);
  bool ReadStored(const std::string& guid, std::shared_ptr<Resource>& stored) override;
  bool ReadFile(const std::string& fileID, std::shared_ptr<File>& file) override;
  bool WriteRow(std::shared_ptr<Resource> resource) override;
  void WriteResourceFn(std::shared_ptr<Resource> resource) override;
  void WriteFileFn(std::shared_ptr<File> file) override;

  NoteObject* owner = nullptr;
  NoteDBModule* noteDB = nullptr;  // borrowed
  FileDBModule* fileDB = nullptr;  // borrowed
  // One per element written locally: the cloud tags, then the cloud resources, then the note.
  std::list<HasNewData> notices;
  // The cloud note's hdwContent was rebuilt from a handwriting package and is still to be written.
  bool hdwContentPending = false;
};

}  // namespace SyncService
