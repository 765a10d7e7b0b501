#pragma once
#include <cstdint>

namespace SnapMark {

class ILayerDone;

// Layer types and states shared by the capture window and its layers.
enum LayerType : std::int64_t { kLayerNone = 0, kLayerText, kLayerBrush, kLayerArrow, kLayerRectangle, kLayerEllipse };
enum LayerState : std::int64_t { kStateEmpty = 0, kStateInProgress = 1, kStateComplete = 2 };

class IBaseLayer {
 public:
  virtual ~IBaseLayer() = default;
  virtual std::int64_t getCurrentState() const = 0;
  virtual std::int64_t getLayerType() const = 0;
  virtual void setHandle(ILayerDone* done) = 0;
  virtual void setComplete() = 0;
};

}  // namespace SnapMark
