/*
 * Runs the text-to-number helpers over tables of cells and expected values, printing the cell when
 * a row fails. Parsing is lenient: text with no leading number gives 0, not an error.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/CellParse.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace SystemTool::CellParse;

TEST(CellParse, CellsReadLikeAtoiButClampedToTheType) {
  const struct {
    std::string cell;
    int64_t as64;
    // The smallest value is written as -2147483647 - 1 because the literal 2147483648 does not fit
    // a 32-bit int.
    int32_t as32;
  } cases[] = {
      {"42", 42, 42},
      {"  -7", -7, -7},
      {"+3x", 3, 3},
      {"", 0, 0},
      {"abc", 0, 0},
      {"2147483648", 2147483648LL, 2147483647},
      {"-2147483649", -2147483649LL, -2147483647 - 1},
      {"99999999999999999999", INT64_MAX, 2147483647},
      {"-99999999999999999999", INT64_MIN, -2147483647 - 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToInt64(c.cell), c.as64) << c.cell;
    EXPECT_EQ(ToInt32(c.cell), c.as32) << c.cell;
  }
}

TEST(CellParse, DoubleCellsReadLikeAtof) {
  const struct {
    std::string cell;
    double value;
  } cases[] = {
      {"116.397128", 116.397128}, {" -39.9", -39.9}, {"0", 0.0}, {"-1.000000", -1.0},
      {"12abc", 12.0},            {"", 0.0},         {"abc", 0.0}, {"1e3", 1000.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(ToDouble(c.cell), c.value) << c.cell;
}

// The second argument is the index where reading starts: index 4 of "v12.5" gives 5. A sign, a
// blank or an index past the end gives 0.
TEST(CellParse, DigitsAtReadsOnlyDigitsAndSaturates) {
  EXPECT_EQ(DigitsAt("v12.5", 1), 12);
  EXPECT_EQ(DigitsAt("v12.5", 4), 5);
  EXPECT_EQ(DigitsAt("v-1", 1), 0);
  EXPECT_EQ(DigitsAt("v 1", 1), 0);
  EXPECT_EQ(DigitsAt("12", 5), 0);
  EXPECT_EQ(DigitsAt("x99999999999999999999", 1), 2147483647);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
