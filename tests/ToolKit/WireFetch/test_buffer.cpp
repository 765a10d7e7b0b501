// The element-array copy the transfer module gathers answers with.
#include <gtest/gtest.h>

#include "base/Buffer/Array.h"

// Runs a table of calls to Array<char>::Copy and checks the destination bytes as well as the exact
// text on stderr. The destination starts as six dots, so untouched bytes stay visible: copying 3
// of 6 gives "abc...". A refused copy leaves all six dots and prints one message.
TEST(BufferArray, CopiesOnlyIntoARoomyDestination) {
  const char src[] = "abcdef";
  struct Case {
    const char* what;
    const char* from;
    int fromLen;
    bool toNull;
    int toLen;
    std::string expected;
    bool complains;
  };
  for (const Case& c : std::vector<Case>{{"fits exactly", src, 6, false, 6, "abcdef", false},
                                         {"room to spare", src, 3, false, 6, "abc...", false},
                                         {"too small", src, 6, false, 5, "......", true},
                                         {"no source", nullptr, 6, false, 6, "......", true},
                                         {"no destination", src, 6, true, 6, "......", true}}) {
    SCOPED_TRACE(c.what);
    std::string dst(6, '.');
    testing::internal::CaptureStderr();
    // The length passed stays 6 in the null destination case, so only the pointer can cause that
    // refusal.
    SystemTool::Buffer::Array<char>::Copy(c.from, c.fromLen, c.toNull ? nullptr : &dst[0], c.toLen);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dst, c.expected);
    EXPECT_EQ(err, c.complains ? "Input or Dest array pointer is null or dest size < source size\n" : "");
  }
}
