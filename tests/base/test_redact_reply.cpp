/*
 * Runs reply texts through MaskReplyForLog and compares the whole output string, both for JSON and
 * for text that does not parse.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/Redact.h"

namespace {
namespace OLMAR_UNITY_ID {

TEST(RedactReply, SecretMembersAreMaskedAtAnyDepthOthersKept) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Whole-string comparison also pins the member order: akSecret comes out before aksec because
  // 'S' sorts ahead of 's'. The last row keeps "token" since masking goes by member name, and
  // there it is an array element.
  const Case cases[] = {
      {R"({"code":0,"data":{"stsToken":"s1","aksec":"a1","akSecret":"a2","fileName":"f"}})",
       R"({"code":0,"data":{"akSecret":"***","aksec":"***","fileName":"f","stsToken":"***"}})"},
      {R"({"data":[{"openId":"o","sessionKey":"k","Authorization":"x","passwd":"p","size":3}]})",
       R"({"data":[{"Authorization":"***","openId":"***","passwd":"***","sessionKey":"***","size":3}]})"},
      // A JSON text inside a string is masked as well.
      {R"({"exdata":"{\"AKSEC\":\"z\",\"n\":1}"})", R"({"exdata":"{\"AKSEC\":\"***\",\"n\":1}"})"},
      {R"([1,"token"])", R"([1,"token"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(SystemTool::MaskReplyForLog(c.in), c.out) << c.in;
  // No JSON: only the length is told.
  EXPECT_EQ(SystemTool::MaskReplyForLog("token=abc; cut {"), "[16 bytes]");
  EXPECT_EQ(SystemTool::MaskReplyForLog(""), "[0 bytes]");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
