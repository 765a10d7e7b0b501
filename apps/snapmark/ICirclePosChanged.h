#pragma once
#include <cstdint>

namespace SnapMark {

// A handle reports each drag step: its code and its new centre.
class ICirclePosChanged {
 public:
  virtual ~ICirclePosChanged() = default;
  virtual void positionChanged(std::int64_t flag, float x, float y) = 0;
};

}  // namespace SnapMark
