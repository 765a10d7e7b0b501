#pragma once
#include <QString>

namespace OlmarApps {

// The user's "Application Support" folder as the three programs map it on this system:
// "$HOME/Library/Application Support" (no final "/").
QString ApplicationSupportDir();

}  // namespace OlmarApps
