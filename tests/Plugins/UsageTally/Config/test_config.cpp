// The plug-in's settings: "config.ini" beside the program, repaired from the machine-wide settings.
// Each case runs in a copy of this program, in a folder of its own with its own "config.ini".
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Plugins/UsageTally/Config/Config.h"
#include "base/IO/Ini.h"
#include "tests/Plugins/UsageTally/support/ReportFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

// Each table row runs in a child copy of this program, and the parent compares what the child
// printed and what it left on disk. One test plays both roles: with this environment variable set
// it is the child, which calls Init for each directory and prints a "result" line, and without it
// the parent, which prepares the folder and the machine settings first.
const char* const kChildDataDirs = "USAGETALLY_CONFIG_DATA_DIRS";
const char* const kConfigFile = "config.ini";

TEST(ReportConfig, ReadsAndRepairsTheSettings) {
  if (const char* dirs = std::getenv(kChildDataDirs)) {
    SyncServiceReport::Config& config = SyncServiceReport::Config::instance();
    // The directories come in one variable, split at newlines, and the added "\n" ends the last
    // one. A second Init on the same instance shows that the data folder changes while path and
    // version stay.
    for (const std::string& dir : usagetest::Lines(std::string(dirs) + "\n")) {
      config.Init(dir);
      std::cout << "result " << config.userDataDir << "|" << config.installPath << "|" << config.clientVersion
                << std::endl;
    }
    // Without this return the copy would go on as a parent and start copies of its own.
    return;
  }
  const std::string existing = testsupport::MakeTempDir("installed");
  const std::string other = testsupport::MakeTempDir("elsewhere");
  struct Case {
    const char* name;
    std::optional<std::string> configIni;
    std::optional<std::string> machineInstallPath;
    std::string installPath;
    std::string version;
    // The file afterwards; nullopt when none may exist.
    std::optional<std::string> configIniAfter;
  };
  // In "missing install path repaired" the file names /no/such/folder and the machine settings
  // name the other folder, so both result lines carry that folder with 2.5.1.0. Its nullopt at the
  // end does not mean that the file is gone: that case is read back by key below.
  const std::vector<Case> cases = {
      {"nothing anywhere", std::nullopt, std::nullopt, "/Applications", "1.0.0.0", std::nullopt},
      {"empty version", "[tessary]\nversion=\ninstpath=" + existing + "\n", std::nullopt, existing, "1.0.0.0",
       "[tessary]\nversion=\ninstpath=" + existing + "\n"},
      {"existing install path", "[tessary]\ninstpath=" + existing + "\nversion=2.5.1.0\n", other, existing, "2.5.1.0",
       "[tessary]\ninstpath=" + existing + "\nversion=2.5.1.0\n"},
      {"missing install path repaired", "[tessary]\ninstpath=/no/such/folder\nversion=2.5.1.0\n", other, other,
       "2.5.1.0", std::nullopt},
      // The settings reader writes only into a file that exists.
      {"no file, repaired in memory", std::nullopt, other, other, "1.0.0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> files;
    if (c.configIni) files[kConfigFile] = *c.configIni;
    const std::string folder = usagetest::CopyProgram(false, files);
    std::map<std::string, std::string> machineKeys;
    // With no value the key is left out altogether, so the case covers an absent key and not an
    // empty one.
    if (c.machineInstallPath) machineKeys["InstPath"] = *c.machineInstallPath;
    const usagetest::MachineIni machine(machineKeys);
    std::string out;
    ASSERT_EQ(usagetest::RunCopy(folder, "ReportConfig.*",
                                 {std::string(kChildDataDirs) + "=/first\n/second", machine.Entry()}, &out),
              0)
        << out;
    EXPECT_EQ(usagetest::ResultLines(out),
              (std::vector<std::string>{"/first|" + c.installPath + "|" + c.version,
                                        "/second|" + c.installPath + "|" + c.version}))
        << out;
    const std::string after = folder + kConfigFile;
    if (c.configIniAfter) {
      // Compared as whole text: a file that needs no repair keeps its key order and its empty
      // "version=" line.
      EXPECT_EQ(testsupport::ReadFile(after), *c.configIniAfter);
    } else if (c.configIni && c.machineInstallPath && c.installPath == *c.machineInstallPath) {
      // A repaired file is checked through the reader, so the test does not depend on the layout
      // the writer gives it.
      SystemTool::IO::Ini reader;
      reader.Configure(after);
      std::string written;
      EXPECT_TRUE(reader.GetKey("tessary", "instpath", written));
      EXPECT_EQ(written, *c.machineInstallPath);
    } else {
      EXPECT_FALSE(std::filesystem::exists(after)) << "no file is written";
    }
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
