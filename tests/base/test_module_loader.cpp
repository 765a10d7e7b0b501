/*
 * Loads real test libraries through the ModuleLoader template and checks the module pointer, the
 * error text and the folder it derives from the path. Construction already tries the load, so most
 * tests build a Loader and then read its public fields. Failing loads also print their text, which
 * is why those constructions run inside CaptureStdout. The first test follows a module's whole
 * life through a log file that the test library writes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>

#include "base/BaseHeader.h"
#include "base/IO/Directory.h"
#include "base/ModuleLoader.h"
#include "platform/ExecutablePath.h"
#include "tests/support/ITestModule.h"
#include "tests/support/Capture.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using Loader = SystemTool::ModuleLoader<ITestModule>;
using testsupport::CaptureStdout;

// A file that cannot be opened gives an empty list, which the caller's size check then reports.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

TEST(ModuleLoader, LoadsCallsFactoryAndHandsObjectBackOnce) {
  // The module learns its log path from an environment variable, so that is set before the Loader
  // exists and removed after it is gone.
  std::string log = testsupport::HomeDir() + "/calls.log";
  ::setenv("OLMAR_TEST_MODULE_LOG", log.c_str(), 1);
  {
    // The Loader lives in an inner scope because the destroy line is written when it is destroyed,
    // and the log is read after that.
    Loader loader(testsupport::BinDir() + "libTestModule.dylib");
    ASSERT_NE(loader.m_module, nullptr) << loader.m_errorText;
    EXPECT_TRUE(loader.m_errorText.empty());
    EXPECT_EQ(loader.m_module->Value(), 42);
    EXPECT_EQ(loader.m_moduleFolder, testsupport::BinDir());
    EXPECT_TRUE(loader.Load());  // already open: true, nothing else
  }
  ::unsetenv("OLMAR_TEST_MODULE_LOG");
  auto lines = ReadLines(log);
  // Two lines in total also show that the second Load() created no further object.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 7), "create ");
  // "create " is 7 characters long, so substr(7) is the object's mark; finding it again after
  // "destroy " proves that the same object was handed back.
  EXPECT_EQ(lines[1], "destroy " + lines[0].substr(7));
}

TEST(ModuleLoader, OpenWithoutFactory) {
  std::string path = testsupport::BinDir() + "libTestModuleNoFactory.dylib";
  auto loader = std::make_unique<Loader>(path);
  EXPECT_EQ(loader->m_module, nullptr);
  EXPECT_EQ(loader->m_errorText, "No CreateModule func export,please check your dll export regular:" + path);
  // The library itself stays open although no module was made, so destroying the Loader still has
  // something to close.
  EXPECT_TRUE(loader->m_dllLoader->IsLoad());
  loader.reset();  // closes without failing
}

TEST(ModuleLoader, MissingFileFailsWithTextOnStdout) {
  std::string path = testsupport::BinDir() + "libDoesNotExist.dylib";
  std::unique_ptr<Loader> loader;
  std::string out = CaptureStdout([&] { loader = std::make_unique<Loader>(path); });
  EXPECT_EQ(loader->m_module, nullptr);
  const std::string prefix = "Failed to load library,error code:9 error message:";
  // rfind with position 0 can match only at the start, which makes this a starts-with test.
  EXPECT_EQ(loader->m_errorText.rfind(prefix, 0), 0u) << loader->m_errorText;
  const std::string suffix = " file:" + path;
  // Must stop the test here: with a shorter text the unsigned subtraction below would wrap and
  // substr would throw.
  ASSERT_GE(loader->m_errorText.size(), suffix.size());
  EXPECT_EQ(loader->m_errorText.substr(loader->m_errorText.size() - suffix.size()), suffix);
  EXPECT_EQ(out, loader->m_errorText + "\n");
}

TEST(ModuleLoader, NotALibraryFails) {
  std::string path = testsupport::HomeDir() + "/libFake.dylib";
  // The file exists, so the failure has to come from its content. The error code is left open and
  // only the text before it is compared.
  testsupport::WriteFile(path, "not an ELF file");
  std::unique_ptr<Loader> loader;
  CaptureStdout([&] { loader = std::make_unique<Loader>(path); });
  EXPECT_EQ(loader->m_module, nullptr);
  EXPECT_EQ(loader->m_errorText.rfind("Failed to load library,error code:", 0), 0u);
}

TEST(ModuleLoader, EmptyPathLeavesNoError) {
  // An empty path gives neither a module nor an error text, so m_module is the field that tells
  // whether loading worked.
  Loader loader("");
  EXPECT_EQ(loader.m_module, nullptr);
  EXPECT_TRUE(loader.m_errorText.empty());
  EXPECT_TRUE(loader.m_moduleFolder.empty());
  EXPECT_FALSE(loader.Load());
}

TEST(ModuleLoader, RelativePathIsRefused) {
  // Even with the module present in the working directory, a relative path is not opened.
  std::string dir = testsupport::MakeTempDir();
  testsupport::RunProgram({"cp", testsupport::BinDir() + "libTestModule.dylib", dir + "/"});
  // The working directory belongs to the whole process, so it is put back straight after the
  // construction, before anything is checked.
  std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  std::unique_ptr<Loader> loader;
  CaptureStdout([&] { loader = std::make_unique<Loader>("libTestModule.dylib"); });
  std::filesystem::current_path(cwd);
  EXPECT_EQ(loader->m_module, nullptr);
  EXPECT_EQ(loader->m_errorText, "Module path is not absolute:libTestModule.dylib");
}

TEST(ModuleLoader, ModuleFolderFromPath) {
  // The folder runs up to and including the last slash, after backslashes are turned into slashes:
  // "C:\a\b\m.dylib" gives "C:/a/b/", and a bare file name gives an empty folder. Whether the load
  // works does not matter here.
  struct Case {
    const char* path;
    const char* folder;
  } cases[] = {{"C:\\a\\b\\m.dylib", "C:/a/b/"}, {"m.dylib", ""}, {"/x/y/m.dylib", "/x/y/"}, {"/m.dylib", "/"}};
  for (const auto& c : cases) {
    std::unique_ptr<Loader> loader;
    CaptureStdout([&] { loader = std::make_unique<Loader>(c.path); });
    EXPECT_EQ(loader->m_moduleFolder, c.folder) << c.path;
  }
}

TEST(ExecutableDirectory, EndsInSlashAndMatchesProcSelfExe) {
  std::string dir = SystemTool::IO::Directory::GetExcutableDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  std::string exe = platform::ExecutablePath();
  // The folder already ends in a slash, so adding the bare program name must give the full
  // executable path again.
  EXPECT_EQ(dir + exe.substr(exe.rfind('/') + 1), exe);
  EXPECT_EQ(OLMAR_EXCUTABLE_PATH, dir);
  EXPECT_EQ(MAC_REG_INI, "/Library/Preferences/tessary/local_machine.ini");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
