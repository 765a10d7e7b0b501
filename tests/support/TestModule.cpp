// A module for the loader's tests: counts CreateModule/DestoryModule calls in a file named by
// OLMAR_TEST_MODULE_LOG, so a test can see each call once.
#include <cstdio>
#include <cstdlib>

#include "tests/support/ITestModule.h"

namespace {
struct TestModuleImpl : ITestModule {
  int Value() override { return 42; }
};
void Note(const char* what, const void* p) {
  const char* path = std::getenv("OLMAR_TEST_MODULE_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s %p\n", what, p);
    std::fclose(f);
  }
}
}  // namespace

extern "C" __attribute__((visibility("default"))) ITestModule* CreateModule() {
  ITestModule* m = new TestModuleImpl();
  Note("create", m);
  return m;
}

extern "C" __attribute__((visibility("default"))) void DestoryModule(ITestModule* m) {
  Note("destroy", m);
  delete m;
}
