#include <gtest/gtest.h>

#include <string>

#include "base/IO/PathElement.h"

namespace {

TEST(PathElement, OnlySingleElementsThatStayInTheirFolderPass) {
  struct Case {
    std::string name;
    bool safe;
  } cases[] = {
      {"a.png", true},
      {"...", true},
      {"..a", true},
      {".hidden", true},
      {"name with blanks", true},
      {"\xE5\x9B\xBE.jpg", true},
      {"p\"><x", true},
      {std::string(300, 'n'), true},  // length is the disk's business, not this check's
      {"", false},
      {".", false},
      {"..", false},
      {"../../../../x", false},
      {"a/b", false},
      {"/", false},
      {"/abs", false},
      {"trailing/", false},
      {"a\\b", false},
      {"..\\x", false},
      {std::string("a\0b", 3), false},
      {std::string("\0", 1), false},
      {std::string("..\0", 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SystemTool::IO::IsSafePathElement(c.name), c.safe);
  }
}

}  // namespace
