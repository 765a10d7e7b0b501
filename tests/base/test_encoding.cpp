/*
 * Checks the conversions between GBK, GB2312, UTF-8 and wide strings in both directions. The
 * expected GBK and GB2312 bytes come from the external iconv program, so the library is measured
 * against an independent converter, and REQUIRE_PROGRAM guards the tests that need it. The
 * remaining tests use hand-written bytes and code points. Throughout, bad bytes and characters
 * that the target lacks are dropped while the text around them is kept.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/Encoding/Encoding.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::Encoding::GBK;
using SystemTool::Encoding::Unicode;
using SystemTool::Encoding::UTF8;

// Real Chinese text, mixed with ASCII and full-width punctuation.
const std::string kChineseUtf8 = "同步笔记：中文测试，你好世界！相册 Album 2024年3月5日";
// Must spell the same text as kChineseUtf8, since the tests convert one and expect the other.
const std::wstring kChineseWide = L"同步笔记：中文测试，你好世界！相册 Album 2024年3月5日";

// A value the converters do not know. Narrow input then gives an empty result, but UTF8::GetString
// still converts wide input, as it needs no source encoding.
const EncodeType kThree = static_cast<EncodeType>(3);

// Without a file name iconv reads standard input, which is where the text goes. A failed run is
// recorded, and whatever was printed is still returned, so callers check for empty output
// themselves.
std::string Iconv(const std::string& from, const std::string& to, const std::string& text) {
  std::string out;
  int rc = testsupport::RunProgram({"iconv", "-f", from, "-t", to}, &out, text);
  EXPECT_EQ(rc, 0) << from << " -> " << to;
  return out;
}

// Taking unsigned char allows values such as 0xFF in the braces; with a signed char they would be
// a narrowing error.
std::string Bytes(std::initializer_list<unsigned char> b) { return std::string(b.begin(), b.end()); }

TEST(Encoding, GbkAgreesWithIconv) {
  REQUIRE_PROGRAM("iconv");
  const std::string gbk = Iconv("UTF-8", "GBK", kChineseUtf8);
  ASSERT_FALSE(gbk.empty());
  // If iconv handed the text back unconverted, the comparisons below would prove nothing.
  ASSERT_NE(gbk, kChineseUtf8);

  EXPECT_EQ(GBK::GetString(kChineseUtf8, EncodeType::Utf8), gbk);
  // For wide input the encoding argument makes no difference here: both values give the same GBK
  // bytes.
  EXPECT_EQ(GBK::GetString(kChineseWide, EncodeType::Utf8), gbk);
  EXPECT_EQ(GBK::GetString(kChineseWide, EncodeType::Gbk), gbk);
  EXPECT_EQ(GBK::GetString(gbk, EncodeType::Gbk), gbk);  // already GBK: unchanged
  EXPECT_EQ(UTF8::GetString(gbk, EncodeType::Gbk), kChineseUtf8);
  EXPECT_EQ(UTF8::GetString(kChineseWide, EncodeType::Gbk), kChineseUtf8);
  EXPECT_EQ(Unicode::GetUtf8String(gbk, EncodeType::Gbk), kChineseWide);
  EXPECT_EQ(Unicode::GetUtf8WString_GBK(gbk), kChineseWide);
  EXPECT_EQ(Unicode::GetGbkString(gbk, EncodeType::Gbk), kChineseWide);
  EXPECT_EQ(Unicode::GetGbkString(kChineseUtf8, EncodeType::Utf8), kChineseWide);
}

TEST(Encoding, Gb2312AgreesWithIconv) {
  REQUIRE_PROGRAM("iconv");
  const std::string gb = Iconv("UTF-8", "GB2312", kChineseUtf8);
  ASSERT_FALSE(gb.empty());
  EXPECT_EQ(UTF8::GetString(gb, EncodeType::Gb2312), kChineseUtf8);
  EXPECT_EQ(Unicode::GetUtf8String(gb, EncodeType::Gb2312), kChineseWide);
  EXPECT_EQ(Unicode::GetUtf8WString_GB2312(gb), kChineseWide);
  EXPECT_EQ(Unicode::GetGbkString(gb, EncodeType::Gb2312), kChineseWide);

  // A traditional character exists in GBK but not in GB2312: the GB2312 reading drops it.
  const std::string trad = Iconv("UTF-8", "GBK", "中體文");
  EXPECT_EQ(UTF8::GetString(trad, EncodeType::Gbk), "中體文");
  std::string viaGb2312 = UTF8::GetString(trad, EncodeType::Gb2312);
  EXPECT_EQ(viaGb2312.find("體"), std::string::npos);
  // Each of these characters takes three bytes in UTF-8, so the first and last three bytes are the
  // two neighbours. What lies between is checked only for the absence of the dropped character.
  EXPECT_EQ(viaGb2312.substr(0, 3), "中");
  EXPECT_EQ(viaGb2312.substr(viaGb2312.size() - 3), "文");
}

TEST(Encoding, BadBytesAndMissingCharactersAreSkipped) {
  REQUIRE_PROGRAM("iconv");
  const std::string zh = Iconv("UTF-8", "GBK", "中");
  const std::string wen = Iconv("UTF-8", "GBK", "文");
  ASSERT_EQ(zh, Bytes({0xD6, 0xD0}));

  // Undecodable GBK bytes between real characters.
  EXPECT_EQ(UTF8::GetString(zh + Bytes({0xFF}) + wen, EncodeType::Gbk), "中文");
  EXPECT_EQ(Unicode::GetUtf8WString_GBK(zh + Bytes({0xFF}) + wen + Bytes({0x81})), L"中文");  // a lead byte cut off at the end
  // Broken UTF-8 on the way to GBK.
  EXPECT_EQ(GBK::GetString("中" + Bytes({0xFF}) + "文", EncodeType::Utf8), zh + wen);
  // Characters GBK lacks.
  EXPECT_EQ(GBK::GetString("a\xF0\x9F\x98\x80中", EncodeType::Utf8), "a" + zh);
  // A wide character holds a full code point on this platform, so the emoji is one element and not
  // a surrogate pair.
  EXPECT_EQ(UTF8::GetString(std::wstring(L"\U0001F600中"), EncodeType::Gbk), "中");
  EXPECT_EQ(UTF8::GetString(std::wstring(L"\U0001F600中"), EncodeType::Gb2312), "中");
  EXPECT_EQ(Unicode::GetGbkString("\xF0\x9F\x98\x80中", EncodeType::Utf8), L"中");
}

TEST(Encoding, DirectUtf8AndWide) {
  // U+4E2D is split into 4, 6 and 6 bits, 0100 111000 101101, which become E4 B8 AD once the
  // marker bits are added.
  const std::string zhongwen = Bytes({0xE4, 0xB8, 0xAD, 0xE6, 0x96, 0x87});
  const std::wstring wide = {wchar_t(0x4E2D), wchar_t(0x6587)};
  EXPECT_EQ(Unicode::GetUtf8String(zhongwen, EncodeType::Utf8), wide);
  EXPECT_EQ(Unicode::GetUtf8WString_UTF8(zhongwen), wide);
  EXPECT_EQ(UTF8::GetString(wide, EncodeType::Utf8), zhongwen);
  EXPECT_EQ(UTF8::GetString(wide, kThree), zhongwen);
  EXPECT_EQ(UTF8::GetString(kChineseWide, EncodeType::Utf8), kChineseUtf8);
  EXPECT_EQ(Unicode::GetUtf8WString_UTF8(kChineseUtf8), kChineseWide);

  // Every UTF-8 length, out and back.
  const std::wstring lengths = {L'A', wchar_t(0xE9), wchar_t(0x4E2D), wchar_t(0x1F600), wchar_t(0x10FFFF)};
  EXPECT_EQ(Unicode::GetUtf8WString_UTF8(UTF8::GetString(lengths, EncodeType::Utf8)), lengths);

  // Only the broken part may vanish. After E4 B8 the "a" is no continuation byte, so it is kept as
  // a character of its own. ED A0 80 would decode to U+D800, and C0 AF is a two-byte spelling of
  // "/", which needs one.
  struct Case {
    std::string in;
    std::wstring out;
  } decode[] = {
      {"a" + Bytes({0xFF}) + "b", L"ab"},
      {"a" + Bytes({0xE4, 0xB8}), L"a"},                   // cut at the end
      {Bytes({0xE4, 0xB8}) + "a" + zhongwen, L"a" + wide},  // cut in the middle keeps what follows
      {Bytes({0xED, 0xA0, 0x80}) + "z", L"z"},              // an encoded surrogate
      {Bytes({0xC0, 0xAF}) + "z", L"z"},                    // overlong form
  };
  for (const auto& c : decode) {
    EXPECT_EQ(Unicode::GetUtf8WString_UTF8(c.in), c.out);
  }

  // Surrogates and values above U+10FFFF have no UTF-8 form; skipping them must not end the
  // conversion.
  const std::wstring invalid = {L'x', wchar_t(0xD800), L'y', wchar_t(0x110000), L'z'};
  EXPECT_EQ(UTF8::GetString(invalid, EncodeType::Utf8), "xyz");
}

TEST(Encoding, EmptyInputAndUnknownEncoding) {
  for (EncodeType t : {EncodeType::Gbk, EncodeType::Gb2312, EncodeType::Utf8, kThree}) {
    EXPECT_EQ(GBK::GetString(std::string(), t), "");
    EXPECT_EQ(GBK::GetString(std::wstring(), t), "");
    EXPECT_EQ(UTF8::GetString(std::string(), t), "");
    EXPECT_EQ(UTF8::GetString(std::wstring(), t), "");
    EXPECT_EQ(Unicode::GetUtf8String(std::string(), t), L"");
    EXPECT_EQ(Unicode::GetGbkString(std::string(), t), L"");
  }
  EXPECT_EQ(Unicode::GetUtf8WString_UTF8(""), L"");
  EXPECT_EQ(Unicode::GetUtf8WString_GBK(""), L"");
  EXPECT_EQ(Unicode::GetUtf8WString_GB2312(""), L"");

  // GBK gives nothing for an unknown encoding even with wide input, unlike the UTF-8 converter.
  EXPECT_EQ(GBK::GetString(kChineseUtf8, kThree), "");
  EXPECT_EQ(GBK::GetString(kChineseWide, kThree), "");
  EXPECT_EQ(UTF8::GetString(kChineseUtf8, kThree), "");
  EXPECT_EQ(Unicode::GetUtf8String(kChineseUtf8, kThree), L"");
  EXPECT_EQ(Unicode::GetGbkString(kChineseUtf8, kThree), L"");
  EXPECT_EQ(UTF8::GetString(kChineseUtf8, EncodeType::Utf8), kChineseUtf8);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
