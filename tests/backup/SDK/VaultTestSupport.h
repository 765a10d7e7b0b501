#pragma once
// Shared by the backup library's tests: the library's log in a temporary folder, python3 as an
// independent JSON and UUID reader.
#include <gtest/gtest.h>

#include <string>

#include "backup/SDK/Controller/VaultKit.h"
#include "tests/support/TestEnv.h"

namespace vaulttest {

// Registers the library's log once per process (through a real InitLog) and returns its path.
inline const std::string& LogPath() {
  static const std::string path = [] {
    const std::string dir = testsupport::MakeTempDir("vaultlog");
    VaultKit kit;
    kit.InitLog(dir);
    return dir + "/VaultKit.log";
  }();
  return path;
}

// The log text written after a mark taken with LogMark().
inline std::size_t LogMark() { return testsupport::ReadFile(LogPath()).size(); }
inline std::string LogSince(std::size_t mark) {
  const std::string all = testsupport::ReadFile(LogPath());
  return mark < all.size() ? all.substr(mark) : std::string();
}

using testsupport::Has;

// Runs a python3 program on the input; its standard output, or skips when python3 is missing.
inline std::string Python(const std::string& program, const std::string& input) {
  std::string out;
  const int rc = testsupport::RunProgram({"python3", "-c", program}, &out, input);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

}  // namespace vaulttest
