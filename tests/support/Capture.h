#pragma once
// Standard-output capture for code that reports on the console, and the check of the base
// library's one-line "Error:" reports.
#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace testsupport {

// Everything fn writes to standard output.
inline std::string CaptureStdout(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// One report: "Error:" + "[time][STL ERR] std::exception [BOOST ERR] ...<text>...\n" + "\n".
inline void ExpectErrorReport(const std::string& out, const std::string& text) {
  EXPECT_EQ(out.rfind("Error:[", 0), 0u) << out;
  const std::string::size_type at = out.find("[STL ERR] std::exception [BOOST ERR] ");
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_NE(out.find(text, at), std::string::npos) << out;
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out.substr(out.size() - 2), "\n\n") << out;
}

}  // namespace testsupport
