#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Model/IElement.h"

namespace SyncService {

// One tag on one note: one row of table Tag.
class Tag : public IElement {
 public:
  Tag();
  ~Tag() override;

  std::string GetReplaceSQL(SQLOperatorType op) override;
  SystemTool::SqlStatement GetReplaceStatement(SQLOperatorType op) override;
  std::string GetExists() override;
  std::string GetSetSQL(const std::string& column, const std::string& value, bool isString,
                        const std::string& extra) override;
  std::string DisPlayInfo();

  // Newest first: by createTime, then by updateTime.
  static bool CompareCreateTime(const std::shared_ptr<Tag>& a, const std::shared_ptr<Tag>& b);

  std::string noteGuid;
  std::string name;
  std::string bgColor;
  int32_t type = 0;
  int32_t dirty = 0;
};

}  // namespace SyncService
