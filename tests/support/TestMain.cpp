#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {
void SetHomeDir(const std::string& home);
}

int main(int argc, char** argv) {
  // Every test process gets its own fresh HOME, so nothing touches the real user's folders.
  std::string tmpl = "/tmp/olmar-home-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  std::string home;
  if (::mkdtemp(buf.data())) {
    home = buf.data();
    ::setenv("HOME", home.c_str(), 1);
    testsupport::SetHomeDir(home);
  }
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (!home.empty() && !std::getenv("OLMAR_KEEP_HOME")) {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
  return rc;
}
