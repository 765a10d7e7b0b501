#pragma once
// The local calendars' colour palettes: signed 32-bit ARGB values by index from 1.
#include <cstddef>

namespace Calendar {
namespace Palette {

constexpr std::size_t kEightCount = 8;
constexpr int kEight[kEightCount] = {-8476161, -7566871, -8660519, -5773462, -604328, -5212074, -415335, -1159088};
constexpr std::size_t kNineCount = 9;
constexpr int kNine[kNineCount] = {-8476161, -7566871, -8660519, -5773462, -604328,
                                   -5212074, -415335,  -1137948, -1159088};

}  // namespace Palette
}  // namespace Calendar
