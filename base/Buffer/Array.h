#pragma once
#include <algorithm>
#include <iostream>

namespace SystemTool {
namespace Buffer {

// Plain element arrays.
template <typename T>
class Array {
 public:
  // Copies srcLen elements into dst when both exist and dst has room; otherwise copies nothing
  // and says why on standard error.
  static void Copy(const T* src, int srcLen, T* dst, int dstLen) {
    if (src == nullptr || dst == nullptr || dstLen < srcLen) {
      std::cerr << "Input or Dest array pointer is null or dest size < source size" << std::endl;
      return;
    }
    if (srcLen <= 0) return;
    std::copy_n(src, srcLen, dst);
  }
};

}  // namespace Buffer
}  // namespace SystemTool
