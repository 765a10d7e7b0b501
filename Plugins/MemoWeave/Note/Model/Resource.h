#pragma once
#include <cstdint>
#include <string>

#include "Plugins/MemoWeave/Common/Model/IElement.h"

namespace SyncService {

// An attachment of a note, first schema generation: one row of table Resource. A resource with
// the mime "table" is an embedded table and has no file.
class Resource : public IElement {
 public:
  Resource();
  ~Resource() override;

  std::string GetReplaceSQL(SQLOperatorType op) override;
  SystemTool::SqlStatement GetReplaceStatement(SQLOperatorType op) override;
  std::string GetExists() override;
  std::string GetSetSQL(const std::string& column, const std::string& value, bool isString,
                        const std::string& extra) override;
  std::string DisPlayInfo();
  // The file and its thumbnail lie in a folder named after the resource key, inside one named
  // after the resource's guid.
  bool PlaceFile(File& file, const std::string& baseDir) const override;

  std::string noteGuid;
  std::string name;
  std::string mime;
  std::string resourceKey;
  std::string domainAddr;
  // Bytes; 64-bit so that files of 2 GiB and more keep their size.
  int64_t resourceSize = 0;
  int32_t resType = 1;
  // Guid of the File row that describes the local file.
  std::string fileID;
  int32_t dirty = 0;
  // Folder into which a handwriting package was unpacked.
  std::string ex1;
};

class Resource2 : public Resource {
 public:
  Resource2();
  ~Resource2() override;

  std::string GetReplaceSQL(SQLOperatorType op) override;
  SystemTool::SqlStatement GetReplaceStatement(SQLOperatorType op) override;

  // Position of the resource in its note.
  int32_t sort = 0;
};

class Resource3 : public Resource2 {
 public:
  Resource3();
  ~Resource3() override;

  std::string GetReplaceSQL(SQLOperatorType op) override;
  SystemTool::SqlStatement GetReplaceStatement(SQLOperatorType op) override;

  int32_t syncProtocolVersion = 0;
};

// The current resource generation.
class Resource4 : public Resource3 {
 public:
  Resource4();
  ~Resource4() override;

  std::string GetReplaceSQL(SQLOperatorType op) override;
  SystemTool::SqlStatement GetReplaceStatement(SQLOperatorType op) override;

  int32_t category = 0;
};

}  // namespace SyncService
