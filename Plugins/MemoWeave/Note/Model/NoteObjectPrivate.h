#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"

namespace SyncService {

class File;
class FileDBModule;
class IElement;
class NoteDBModule;
class NoteObject;
class Resource;

// Where the cloud copy of a note is written: straight into the store, or as the statements of a
// first-sync page. The write itself (WriteCloudNote, WriteCloudResource) is the same for both.
class CloudRowSink {
 public:
  virtual ~CloudRowSink() = default;
  // The note tables the statements are built for; without them no resource is written.
  virtual NoteDBModule* Notes() const = 0;
  // True when the resource has a row; stored then holds its key and file.
  virtual bool ReadStored(const std::string& guid, std::shared_ptr<Resource>& stored) = 0;
  // True when fileDB has the File row of fileID; file then holds it.
  bool ReadFile(const std::string& fileID, std::shared_ptr<File>& file);
  // The insert or update of an element's row (a File row goes to the file table); true when written.
  virtual bool WriteElement(const std::shared_ptr<IElement>& element) = 0;
  // One statement on the note tables.
  virtual void Run(std::string sql) = 0;
  // The folder path (column ex1) of a Resource or File row.
  virtual void SetFolderPath(NoteElementType table, const std::string& guid, const std::string& folderPath) = 0;
  // The change notice of an element written.
  virtual void Notice(NoteElementType type, const std::string& guid, std::int32_t status) = 0;

  // The File table stored files are read from; may be null.
  FileDBModule* fileDB = nullptr;  // borrowed
  // The cloud note's hdwContent was rebuilt from a handwriting package and is still to be written.
  bool hdwContentPending = false;
};

// Writes a cloud resource with its cloud-disk file (fetched when the key changed) and, for a
// handwriting package of owner's cloud note, rebuilds the note's hdwContent and sets the sink's
// hdwContentPending. owner may be null; resource must not be.
bool WriteCloudResource(NoteObject* owner, const std::shared_ptr<Resource>& resource, CloudRowSink& sink);

// Writes the pairing's cloud copy: its tags, its resources with their files, then the note, each
// with a change notice. True when the note's row was written.
bool WriteCloudNote(NoteObject& pairing, CloudRowSink& sink);

// The tables a pairing writes through, and the change notices of what it wrote.
class NoteObjectPrivate : public CloudRowSink {
 public:
  bool WriteResource(std::shared_ptr<Resource> resource);
  NoteDBModule* Notes() const override { return noteDB; }
  bool ReadStored(const std::string& guid, std::shared_ptr<Resource>& stored) override;
  bool WriteElement(const std::shared_ptr<IElement>& element) override;
  void Run(std::string sql) override;
  void SetFolderPath(NoteElementType table, const std::string& guid, const std::string& folderPath) override;
  void Notice(NoteElementType type, const std::string& guid, std::int32_t status) override;

  NoteObject* owner = nullptr;
  NoteDBModule* noteDB = nullptr;  // borrowed
  // One per element written locally: the cloud tags, then the cloud resources, then the note.
  std::list<HasNewData> notices;
  // The last cloud copy written stored its note row.
  bool noteRowWritten = false;
};

}  // namespace SyncService
