#pragma once
// Debian's python3 with a given module, for the tests that ask an independent implementation
// (ICU, dateutil) the same question. Skips locally when missing, fails under CI.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/support/TestEnv.h"

namespace calendartest {

// Debian's interpreter first (a shim on PATH is slow to start and may lack Debian's packages).
inline std::string PythonWith(const std::string& module) {
  for (const std::string& py : {std::string("/usr/bin/python3"), testsupport::FindProgram("python3")}) {
    if (py.empty() || ::access(py.c_str(), X_OK) != 0) continue;
    const std::string probe =
        "import importlib.util, sys; sys.exit(0 if importlib.util.find_spec(\"" + module + "\") else 1)";
    if (testsupport::RunProgram({py, "-c", probe}) == 0) return py;
  }
  return std::string();
}

}  // namespace calendartest

// Sets `var` to the interpreter, or skips (fails under CI) when module is missing.
#define REQUIRE_PYTHON_MODULE(var, module)                                                       \
  do {                                                                                           \
    var = ::calendartest::PythonWith(module);                                                    \
    if (var.empty()) {                                                                           \
      if (::testsupport::UnderCI()) FAIL() << "python3 module missing under CI: " << (module);   \
      GTEST_SKIP() << "python3 module not installed: " << (module);                             \
    }                                                                                            \
  } while (0)
