/*
 * Checks conversion into GB2312, with iconv supplying the expected bytes. UTF-8 and wide input are
 * really converted and lose the characters GB2312 lacks, while narrow input declared as GBK or
 * GB2312 is returned as it came.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/Encoding/Encoding.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::Encoding::GB2312;

// The source is fixed to UTF-8, the encoding of the narrow literals passed in.
std::string Iconv(const std::string& to, const std::string& text) {
  std::string out;
  EXPECT_EQ(testsupport::RunProgram({"iconv", "-f", "UTF-8", "-t", to}, &out, text), 0) << to;
  return out;
}

// An encoding value the converter does not know; narrow and wide input both give an empty result
// for it.
const EncodeType kFive = static_cast<EncodeType>(5);

TEST(EncodingGb2312, AgreesWithIconvAndDropsWhatGb2312Lacks) {
  REQUIRE_PROGRAM("iconv");
  const std::string text = "相册同步：你好世界！Album 2024年3月5日";
  const std::wstring wide = L"相册同步：你好世界！Album 2024年3月5日";
  const std::string gb = Iconv("GB2312", text);
  ASSERT_FALSE(gb.empty());
  ASSERT_NE(gb, text);
  EXPECT_EQ(GB2312::GetString(text, EncodeType::Utf8), gb);
  EXPECT_EQ(GB2312::GetString(wide, EncodeType::Utf8), gb);
  // With wide input the three known encodings lead to the same bytes.
  EXPECT_EQ(GB2312::GetString(wide, EncodeType::Gbk), gb);
  EXPECT_EQ(GB2312::GetString(wide, EncodeType::Gb2312), gb);

  // "體" is in GBK only, the emoji in neither: both are dropped, their neighbours kept.
  EXPECT_EQ(GB2312::GetString("中體文\xF0\x9F\x98\x80!", EncodeType::Utf8), Iconv("GB2312", "中文!"));
  EXPECT_EQ(GB2312::GetString(std::wstring(L"中\U0001F600文"), EncodeType::Utf8), Iconv("GB2312", "中文"));
  // Surrogates and values past U+10FFFF are skipped by the direct route.
  const std::wstring invalid = {L'x', wchar_t(0xD800), wchar_t(0x4E2D), wchar_t(0x110000), L'z'};
  EXPECT_EQ(GB2312::GetString(invalid, EncodeType::Utf8), "x" + Iconv("GB2312", "中") + "z");
}

TEST(EncodingGb2312, NarrowInputsOfGbkAreKeptAndUnknownEncodingsGiveNothing) {
  const std::string utf8 = "相册";
  for (EncodeType t : {EncodeType::Gbk, EncodeType::Gb2312, EncodeType::Utf8, kFive}) {
    EXPECT_EQ(GB2312::GetString(std::string(), t), "");
    EXPECT_EQ(GB2312::GetString(std::wstring(), t), "");
  }
  // The bytes are really UTF-8, which shows that text declared as GBK is neither converted nor
  // checked.
  EXPECT_EQ(GB2312::GetString(utf8, EncodeType::Gbk), utf8);
  EXPECT_EQ(GB2312::GetString(utf8, EncodeType::Gb2312), utf8);
  EXPECT_EQ(GB2312::GetString(utf8, kFive), "");
  EXPECT_EQ(GB2312::GetString(std::wstring(L"相册"), kFive), "");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
