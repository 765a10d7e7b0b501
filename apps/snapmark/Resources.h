#pragma once

namespace SnapMark {

// Registers the program's pictures; a static library's resources are not registered by the
// linker on their own. Safe to call any number of times.
void EnsureResources();

}  // namespace SnapMark
