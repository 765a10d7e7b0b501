#pragma once

namespace SystemTool {

// What the client calls itself towards the suite's servers: the "source" and "version" values its
// business-server, document and cloud-disk requests carry.
constexpr const char* kClientSource = "4";
constexpr const char* kClientVersion = "3006000.20240321171112";

}  // namespace SystemTool
