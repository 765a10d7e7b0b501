#pragma once
#include <cstdint>

namespace SnapMark {

// The capture windows reach the window manager through this to pass the keyboard between them.
class IMouseOverWindowChange {
 public:
  virtual ~IMouseOverWindowChange() = default;
  virtual std::int32_t currentWindow() = 0;
  virtual void updateWindow(std::int32_t index) = 0;
};

}  // namespace SnapMark
