#pragma once
#include <cstdint>
#include <string>

#include "Plugins/MemoWeave/Common/Model/IElement.h"

namespace SyncService {

// A notebook of the first schema generation: one row of table NoteBook.
class Notebook : public IElement {
 public:
  Notebook();
  ~Notebook() override;

  std::string GetReplaceSQL(SQLOperatorType op) override;
  SystemTool::SqlStatement GetReplaceStatement(SQLOperatorType op) override;
  std::string GetExists() override;
  std::string GetSetSQL(const std::string& column, const std::string& value, bool isString,
                        const std::string& extra) override;
  virtual std::string DisPlayInfo();

  std::string name;
  bool defaultNoteBook = false;
  std::string iconColor;
  int32_t dirty = 0;
};

// The tree generation: a notebook may sit below a parent notebook.
class Notebook2 : public Notebook {
 public:
  // A new name or parent that is not set is kept as one blank.
  static constexpr const char* kUnsetText = " ";

  Notebook2();
  ~Notebook2() override;

  std::string GetReplaceSQL(SQLOperatorType op) override;
  SystemTool::SqlStatement GetReplaceStatement(SQLOperatorType op) override;
  std::string DisPlayInfo() override;

  // One blank stands for "not set".
  std::string nameNew;
  // "-1" for a notebook at the top level.
  std::string parentGuid;
  double sort = 0;
  int32_t type = 0;
};

}  // namespace SyncService
