/*
 * Checks that Tool::TransferredStrForSql doubles every single quote, so that it's becomes it''s,
 * and passes backslashes, percent signs, double quotes and Chinese characters through unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "Plugins/GalleryWeave/Common/Tool.h"

namespace {
namespace OLMAR_UNITY_ID {

TEST(AlbumTool, TransferredStrForSqlDoublesSingleQuotesOnly) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"it's 'x'", "it''s ''x''"},
      {"''", "''''"},
      {"back\\slash 100% \"q\" 相册", "back\\slash 100% \"q\" 相册"},
  };
  for (const auto& c : cases) EXPECT_EQ(AlbumSpace::Tool::TransferredStrForSql(c.in), c.out) << c.in;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
