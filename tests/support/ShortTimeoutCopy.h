// Running a copy of a test program from a folder where libWireFetch.dylib is the forwarder that
// gives every transfer instance a 1 s time-out: the client loads the transfer module beside the
// running program, so the short time-out only takes effect in such a copy.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestEnv.h"

namespace shorttimeout {

// Tells the forwarder where the real transfer module is.
inline const char* const kForwardVariable = "OLMAR_WIREFETCH_FORWARD";
inline const char* const kForwarderModule = "libWireFetchShortTimeout.dylib";
inline const char* const kTransferModule = "libWireFetch.dylib";
inline const char* const kTableModule = "libTableKit.dylib";
inline const char* const kLogModule = "libLogKeep.dylib";
inline const char* const kCipherModule = "libCipherLocker.dylib";
// Answers slower than this fail by time-out in the copy.
constexpr int kSlowAnswerMs = 1800;

enum class Cipher { Without, IfBuilt, Required };

struct Modules {
  bool log = true;  // copied when built
  Cipher cipher = Cipher::Without;
  bool transfer = true;  // the forwarder under the transfer module's name
};

// A fresh folder holding the program `name` from the build folder and the chosen modules; the
// folder's path with a trailing '/'.
inline std::string CopyBeside(const std::string& name, const Modules& modules = {}) {
  namespace fs = std::filesystem;
  const std::string bin = testsupport::BinDir();
  const std::string folder = testsupport::MakeTempDir("self") + "/";
  testsupport::PlaceProgram(bin + name, folder + name);
  fs::copy_file(bin + kTableModule, folder + kTableModule);
  if (modules.transfer) fs::copy_file(bin + kForwarderModule, folder + kTransferModule);
  if (modules.log && fs::exists(bin + kLogModule)) fs::copy_file(bin + kLogModule, folder + kLogModule);
  if (modules.cipher == Cipher::Required ||
      (modules.cipher == Cipher::IfBuilt && fs::exists(bin + kCipherModule)))
    fs::copy_file(bin + kCipherModule, folder + kCipherModule);
  return folder;
}

// The environment entry that points the forwarder at the real transfer module.
inline std::string ForwardEntry() {
  return std::string(kForwardVariable) + "=" + testsupport::BinDir() + kTransferModule;
}

inline std::string FilterArgument(const std::string& test) { return "--gtest_filter=" + test; }

// Runs the copied program with only `test` selected and the given environment entries plus the
// forwarder's; its exit code, its output in *out.
inline int RunCopy(const std::string& folder, const std::string& name, const std::string& test,
                   const std::vector<std::string>& env, std::string* out) {
  std::vector<std::string> argv = {"env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(ForwardEntry());
  argv.push_back(folder + name);
  argv.push_back(FilterArgument(test));
  return testsupport::RunProgram(argv, out);
}

// The lines of a copy's output that start with "result ", without that mark.
inline std::vector<std::string> ResultLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  const std::string mark = "result ";
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, mark.size(), mark) == 0) lines.push_back(line.substr(mark.size()));
  return lines;
}

}  // namespace shorttimeout
