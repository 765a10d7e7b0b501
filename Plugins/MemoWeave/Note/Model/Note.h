#pragma once
#include <cstdint>
#include <string>

#include "Plugins/MemoWeave/Common/Model/IElement.h"

namespace SyncService {

// A note of the first schema generation: one row of table Note.
class Note : public IElement {
 public:
  Note();
  ~Note() override;

  // Also sets isReady to 0, for every operator.
  std::string GetReplaceSQL(SQLOperatorType op) override;
  SystemTool::SqlStatement GetReplaceStatement(SQLOperatorType op) override;
  std::string GetExists() override;
  std::string GetSetSQL(const std::string& column, const std::string& value, bool isString,
                        const std::string& extra) override;
  std::string DisPlayInfo();

  std::string noteBookGuid;
  std::string title;
  std::string contentDigest;
  std::string contentNote;
  std::string originContent;
  std::string thumbnail;
  int32_t importantLevel = 0;
  std::string bgColor;
  int64_t alarmTime = 0;
  int64_t oldAlarmTime = 0;
  int32_t encryptType = 0;
  int32_t type = 1;
  int32_t pictureMode = 0;
  int32_t stickTop = 0;
  int64_t stickTopTime = 0;
  std::string paperTexture;
  std::string pageMargins;
  std::string symbolCnf;
  // 0 tells the upload that the note has no content to send.
  int32_t contentKey = 0;
  int32_t dirty = 0;
  int32_t isReady = 1;
  std::string ex1;
  // The cloud's contentUpdateTime at the last local write, as decimal text.
  std::string ex2;
  // The cloud's conflictTime, as decimal text.
  std::string ex3;
};

// Adds the cloud's content and attribute times; originContent follows contentNote.
class Note2 : public Note {
 public:
  Note2();
  ~Note2() override;

  std::string GetReplaceSQL(SQLOperatorType op) override;
  SystemTool::SqlStatement GetReplaceStatement(SQLOperatorType op) override;
  // Stores the content time the cloud last confirmed in ex2.
  std::string GetUpdateLastContentUpdateTime();

  int64_t contentUpdateTime = 0;
  int64_t attrUpdateTime = 0;
};

class Note3 : public Note2 {
 public:
  Note3();
  ~Note3() override;

  std::string GetReplaceSQL(SQLOperatorType op) override;
  SystemTool::SqlStatement GetReplaceStatement(SQLOperatorType op) override;

  // Written only by its own one-column update.
  std::string hdwContent;
  int32_t syncProtocolVersion = 0;
};

// The current note generation.
class Note4 : public Note3 {
 public:
  Note4();
  ~Note4() override;

  std::string GetReplaceSQL(SQLOperatorType op) override;
  SystemTool::SqlStatement GetReplaceStatement(SQLOperatorType op) override;

  int32_t syncLock = 0;
  int32_t isAiNote = 0;
};

}  // namespace SyncService
