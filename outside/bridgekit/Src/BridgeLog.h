#pragma once
// The library's records go to the program's standard error, one line each.
#include <cstdio>
#include <string>

namespace bridgekit {

inline void Log(const std::string& line) { std::fprintf(stderr, "libBridgeKit: %s\n", line.c_str()); }

}  // namespace bridgekit
