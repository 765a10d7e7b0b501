/*
 * Registers the SnapMark Qt resources once; Q_INIT_RESOURCE must expand outside a namespace, hence
 * the global helper.
 */
#include "apps/snapmark/Resources.h"

#include <QtCore/QDir>

static void RegisterSnapMarkResources() { Q_INIT_RESOURCE(SnapMark); }

namespace SnapMark {

void EnsureResources() {
  static const bool registered = [] {
    RegisterSnapMarkResources();
    return true;
  }();
  (void)registered;
}

}  // namespace SnapMark
