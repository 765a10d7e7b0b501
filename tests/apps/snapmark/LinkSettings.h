#pragma once
// The machine settings the capture program reads for its link: the message service's port and the
// report end's, then any further sections.
#include <string>

namespace snapmarktest {

inline std::string LinkSettings(int servicePort, int reportPort, const std::string& more = "") {
  return "[SOFTWARE\\Tessary\\BridgeKit]\nPort=" + std::to_string(servicePort) + "\n[SOFTWARE\\Tessary\\Report]\nPort=" +
         std::to_string(reportPort) + "\n" + more;
}

}  // namespace snapmarktest
