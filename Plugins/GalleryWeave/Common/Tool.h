#pragma once
#include <string>

namespace AlbumSpace {

class Tool {
 public:
  // A text value for an album statement: every single quote doubled, nothing else changed; the
  // caller puts the result between single quotes.
  static std::string TransferredStrForSql(const std::string& text);
};

}  // namespace AlbumSpace
