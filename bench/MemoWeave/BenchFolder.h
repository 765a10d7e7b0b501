#pragma once
// The fresh folder a notes benchmark writes its database into.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace memoweave_bench {

// Each store write commits on its own, so on a disk the figure is the disk's sync rate, not the
// code's. The default folder is memory-backed (/dev/shm) for both sides; MEMOWEAVE_BENCH_DIR names
// a folder on disk to see the synced figure; defaultBase, when given, replaces the memory-backed
// default. Empty when the folder cannot be made.
inline std::string MakeBenchFolder(const std::string& name, const char* defaultBase = nullptr) {
  const char* chosen = std::getenv("MEMOWEAVE_BENCH_DIR");
  const std::string base = chosen && *chosen ? chosen
                           : defaultBase   ? defaultBase
                                           : (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp");
  const std::string pattern = base + "/" + name + "-XXXXXX";
  std::vector<char> tmpl(pattern.begin(), pattern.end());
  tmpl.push_back('\0');
  if (!::mkdtemp(tmpl.data())) return std::string();
  std::printf("database folder: %s\n", tmpl.data());
  return tmpl.data();
}

}  // namespace memoweave_bench
