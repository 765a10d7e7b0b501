#pragma once
#include <QRectF>
#include <cstdint>

namespace SnapMark {

// The selection view reports the rectangle after every handle move, with the handle's code.
class ISelectionRectChanged {
 public:
  virtual ~ISelectionRectChanged() = default;
  virtual void rectChanged(const QRectF& rect, std::int64_t flag) = 0;
};

}  // namespace SnapMark
