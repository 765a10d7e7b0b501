#pragma once
#include <cstdint>
#include <string>

#include "Plugins/MemoWeave/Common/Model/IElement.h"

namespace SyncService {

// A note: one row of table Note. Only the fields the plug-in core reads are kept here; the
// statements that write notes belong to the note store.
class Note : public IElement {
 public:
  Note();
  ~Note() override;

  std::string GetReplaceSQL(SQLOperatorType op) override;
  std::string GetExists() override;
  std::string GetSetSQL(const std::string& column, const std::string& value, bool quoted,
                        const std::string& extra) override;

  std::string noteBookGuid;
  std::string title;
  std::string contentNote;
  std::int32_t importantLevel = 0;
  std::string bgColor;
  std::int32_t type = 1;
  std::int32_t stickTop = 0;
  std::int32_t dirty = 0;
};

// The current note generation.
class Note4 : public Note {
 public:
  Note4();
  ~Note4() override;

  std::int32_t syncLock = 0;
  std::int32_t isAiNote = 0;
};

}  // namespace SyncService
