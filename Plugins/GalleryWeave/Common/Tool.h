#pragma once
#include <string>
#include <vector>

namespace AlbumSpace {

class Tool {
 public:
  // The album plug-in's module number in its messages to the window.
  static constexpr int kAlbumModuleId = 0;

  // A text value for an album statement: every single quote doubled, nothing else changed; the
  // caller puts the result between single quotes.
  static std::string TransferredStrForSql(const std::string& text);

  // One text for the window: {"moduleId", "msg": {"cmd", "taskId", "recordIdTable", "exdata",
  // "resMsg", "resCode"}}, compact.
  static std::string BuildMsg(std::string cmd, int moduleId, std::string resMsg, int resCode, long long taskId,
                              std::vector<long long> recordIds, std::string exdata);
  // A bare notice: taskId 0, no ids, no exdata, "Normal", 0, the album's module id.
  static std::string BuildMsg(const std::string cmd);
};

}  // namespace AlbumSpace
