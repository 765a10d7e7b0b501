#pragma once
#include <cstdint>
#include <memory>

namespace SyncService {

class User;
class Document;
class File;

// Makes new, empty records of the common tables. The generation is accepted and not used.
class ElementFactory {
 public:
  static std::shared_ptr<User> MakeUser(int32_t generation);
  static std::shared_ptr<Document> MakeDocument(int32_t generation);
  static std::shared_ptr<File> MakeNoteFile(int32_t generation);
};

}  // namespace SyncService
