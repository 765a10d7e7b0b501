#pragma once
// Helpers of the capture program's real-window tests: the clipboard manager stand-in and the
// clipboard as xclip reads it.
#include <string>

#include "tests/apps/support/AppTestKit.h"
#include "tests/support/TestEnv.h"

namespace snapmarke2e {

// Bound of one step's wait; a whole case stays within 15 s.
constexpr int kStepMs = 10000;

// Starts clipkeeper on the test's display; true once it holds the manager selection.
inline bool StartKeeper(apptest::ProgramChild& keeper) {
  if (!keeper.Start({testsupport::BinDir() + "clipkeeper"})) return false;
  return apptest::WaitUntil([&] { return testsupport::Has(keeper.Output(), "clipkeeper: ready"); }, kStepMs) &&
         keeper.Running();
}

// xclip's exit status for the clipboard's target; its output in *out. Bounded: an owner that
// never answers would hold xclip for ever.
inline int ReadClipboard(const std::string& target, std::string* out) {
  out->clear();
  return testsupport::RunProgram({"timeout", "10", "xclip", "-o", "-selection", "clipboard", "-t", target}, out);
}

}  // namespace snapmarke2e
