#pragma once
#include <cstdint>

namespace SnapMark {

// A layer tells its owner, once, that the user finished its annotation.
class ILayerDone {
 public:
  virtual ~ILayerDone() = default;
  virtual void onFinishedLayer(std::int64_t type) = 0;
};

}  // namespace SnapMark
