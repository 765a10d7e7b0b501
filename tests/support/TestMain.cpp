#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace testsupport {
void SetHomeDir(const std::string& home);
}

int main(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__)
  // The leak check at exit symbolizes stacks to match its suppressions. Set up the symbolizer
  // now, while the heap is fresh: set up at exit, after large blocks were unmapped, its own
  // file-name checks can land on stale poisoned memory and the report of that deadlocks.
  char where[256];
  __sanitizer_symbolize_pc(reinterpret_cast<void*>(&main), "%p %F", where, sizeof where);
#endif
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
