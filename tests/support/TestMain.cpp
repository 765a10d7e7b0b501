#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

namespace testsupport {
void SetHomeDir(const std::string& home);
}

namespace {

constexpr const char* kHomePrefix = "olmar-home-";

// The HOME this process made, and the process that made it: a child forked without a new
// program shares the atexit list but not the folder.
std::string g_home;
pid_t g_homeOwner = 0;

// A test binary started by a test (a copy of itself, a child it may kill) inherits that test's
// HOME. It makes its own beside it, named after it, so that the first process, leaving, removes
// the homes of every child that could not remove its own.
std::string HomePattern() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec || temp.empty()) temp = "/tmp";
  if (const char* inherited = std::getenv("HOME")) {
    const fs::path parent(inherited);
    if (parent.filename().string().rfind(kHomePrefix, 0) == 0 &&
        fs::equivalent(parent.parent_path(), temp, ec) && fs::is_directory(parent, ec))
      return parent.string() + "-XXXXXX";
  }
  return (temp / kHomePrefix).string() + "XXXXXX";
}

void RemoveHome() {
  if (g_home.empty() || ::getpid() != g_homeOwner || std::getenv("OLMAR_KEEP_HOME")) return;
  namespace fs = std::filesystem;
  const fs::path home(g_home);
  const std::string childPrefix = home.filename().string() + "-";
  std::error_code ec;
  for (fs::directory_iterator it(home.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(childPrefix, 0) != 0) continue;
    std::error_code ignored;
    fs::remove_all(it->path(), ignored);
  }
  fs::remove_all(home, ec);
  g_home.clear();
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__SANITIZE_ADDRESS__)
  // The leak check at exit symbolizes stacks to match its suppressions. Set up the symbolizer
  // now, while the heap is fresh: set up at exit, after large blocks were unmapped, its own
  // file-name checks can land on stale poisoned memory and the report of that deadlocks.
  char where[256];
  __sanitizer_symbolize_pc(reinterpret_cast<void*>(&main), "%p %F", where, sizeof where);
#endif
  // Every test process gets its own fresh HOME, so nothing touches the real user's folders. It
  // goes at exit, also when a test calls exit() or fails; OLMAR_KEEP_HOME keeps it for a look.
  const std::string pattern = HomePattern();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data())) {
    g_home = buf.data();
    g_homeOwner = ::getpid();
    ::setenv("HOME", g_home.c_str(), 1);
    testsupport::SetHomeDir(g_home);
    std::atexit(RemoveHome);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
