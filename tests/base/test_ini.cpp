/*
 * Exercises Ini, and the registry-style settings calls that work on the same kind of file, against
 * real files in temporary directories. A test writes raw text, calls a getter or setter, then
 * checks the returned flag, the output variable, the captured standard output and the bytes on
 * disk. Ini gets its path from Configure and looks at the file again on each call, so tests can
 * replace the content between calls. The second fixture steers the CommonTool functions to its own
 * file through an environment variable and removes that variable afterwards.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/BaseHeader.h"
#include "base/CommonTool.h"
#include "base/IO/Ini.h"
#include "base/MachineSettings.h"
#include "tests/support/Capture.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using SystemTool::CommonTool;
using SystemTool::IO::Ini;
using testsupport::CaptureStdout;
using testsupport::ReadFile;
using testsupport::WriteFile;

// A directory that cannot be opened gives the same empty list as an empty one. The names come in
// readdir's order, unsorted, so comparing with a list of several names would need a sort first.
std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (struct dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

// SetUp only sets the path. The settings file does not exist until a test writes it.
class IniTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir("ini");
    path = dir + "/settings.ini";
    ini.Configure(path);
  }
  std::string dir;
  std::string path;
  Ini ini;
};

TEST_F(IniTest, ReadsTypedValuesWithTrimmedKeysAndValues) {
  // The text mixes both comment signs, a key ahead of the first section, and blanks around "=".
  // Blanks at the ends are trimmed, while the one inside "hello world" must survive.
  WriteFile(path,
            "; comment\n# other comment\ntop = t\n[S]\n  a   =   1  \nname = hello world\npi = 3.25\n"
            "yes = true\nno = false\none = 1\nzero = 0\n");
  std::string s;
  int i = 0;
  double d = 0;
  EXPECT_TRUE(ini.GetKey("S", "a", s));
  EXPECT_EQ(s, "1");
  EXPECT_TRUE(ini.GetKey("S", "a", i));
  EXPECT_EQ(i, 1);
  EXPECT_TRUE(ini.GetKey("S", "name", s));
  EXPECT_EQ(s, "hello world");
  EXPECT_TRUE(ini.GetKey("S", "pi", d));
  EXPECT_DOUBLE_EQ(d, 3.25);

  const struct {
    const char* key;
    bool want;
  } bools[] = {{"yes", true}, {"no", false}, {"one", true}, {"zero", false}};
  for (const auto& c : bools) {
    // Starting from the opposite of the expected value exposes a call that returns true without
    // storing anything.
    bool b = !c.want;
    EXPECT_TRUE(ini.GetKey("S", c.key, b)) << c.key;
    EXPECT_EQ(b, c.want) << c.key;
  }
}

TEST_F(IniTest, FailedReadsPrintTheLibraryMessageAndLeaveTheOutputAlone) {
  WriteFile(path, "[S]\na = abc\nb.c = 2\n");
  int i = 42;
  // "abc" is found but is not an int, so this is a conversion failure rather than a missing key,
  // and 42 must remain in the output.
  std::string out = CaptureStdout([&] { EXPECT_FALSE(ini.GetKey("S", "a", i)); });
  EXPECT_NE(out.find("conversion of data"), std::string::npos) << out;
  EXPECT_EQ(i, 42);

  std::string s = "keep";
  out = CaptureStdout([&] { EXPECT_FALSE(ini.GetKey("S", "missing", s)); });
  // rfind with position 0 can match only at the start, so this tests that the output begins with
  // the message.
  EXPECT_EQ(out.rfind("No such node", 0), 0u) << out;
  out = CaptureStdout([&] { EXPECT_FALSE(ini.GetKey("T", "a", s)); });
  EXPECT_EQ(out.rfind("No such node", 0), 0u) << out;
  // A "." in a name is a path separator for the reader: such a key is never found.
  CaptureStdout([&] { EXPECT_FALSE(ini.GetKey("S", "b.c", s)); });
  EXPECT_EQ(s, "keep");

  // Empty section or key: false without a word.
  EXPECT_EQ(CaptureStdout([&] { EXPECT_FALSE(ini.GetKey("", "a", s)); }), "");
  EXPECT_EQ(CaptureStdout([&] { EXPECT_FALSE(ini.GetKey("S", "", s)); }), "");

  Ini unconfigured;
  EXPECT_EQ(CaptureStdout([&] { EXPECT_FALSE(unconfigured.GetKey("S", "a", s)); }), "Ini file path is empty!\n");
  EXPECT_EQ(CaptureStdout([&] { EXPECT_FALSE(unconfigured.SetKey("S", "a", 1)); }), "Ini file path is empty!\n");

  Ini missing;
  missing.Configure(dir + "/none.ini");
  EXPECT_EQ(CaptureStdout([&] { EXPECT_FALSE(missing.GetKey("S", "a", s)); }),
            dir + "/none.ini: cannot open file\n");
}

TEST_F(IniTest, DuplicateLinesMakeTheWholeFileUnreadable) {
  // The first text repeats a key inside a section; the second repeats the section header although
  // its keys differ. Both stop the parse, so even a key that appears once cannot be read.
  for (const char* text : {"[S]\na=1\na=2\n", "[S]\na=1\n[S]\nb=2\n"}) {
    WriteFile(path, text);
    std::string s;
    std::string out = CaptureStdout([&] { EXPECT_FALSE(ini.GetKey("S", "a", s)) << text; });
    EXPECT_NE(out.find("duplicate"), std::string::npos) << out;
  }
}

TEST_F(IniTest, WriteRewritesTheWholeFileInTreeOrder) {
  WriteFile(path, "; heading comment\ntop = 1\n\n[A]\nx = 1\n# inside\n[B]\ny = 2\n");
  // The file is parsed into a tree and written out from it. Comments, empty lines and the blanks
  // around "=" are not in the tree and vanish; the new key z goes to the end of its own section,
  // ahead of [B].
  EXPECT_TRUE(ini.SetKey("A", "z", "new value"));
  EXPECT_EQ(ReadFile(path), "top=1\n[A]\nx=1\nz=new value\n[B]\ny=2\n");

  EXPECT_TRUE(ini.SetKey("A", "x", 7));
  EXPECT_TRUE(ini.SetKey("C", "flag", true));
  EXPECT_TRUE(ini.SetKey("C", "off", false));
  EXPECT_TRUE(ini.SetKey("C", "ratio", 0.1));
  EXPECT_TRUE(ini.SetKey("C", "text", "plain"));
  // A replaced key keeps its place, so x stays ahead of z, while the new section C goes to the
  // end. Bools are stored as words. The 17 significant digits of 0.1 let it read back as the
  // identical double, which is why the check further down compares exactly.
  EXPECT_EQ(ReadFile(path),
            "top=1\n[A]\nx=7\nz=new value\n[B]\ny=2\n[C]\nflag=true\noff=false\nratio=0.10000000000000001\n"
            "text=plain\n");

  double d = 0;
  bool b = false;
  EXPECT_TRUE(ini.GetKey("C", "ratio", d));
  EXPECT_EQ(d, 0.1);
  EXPECT_TRUE(ini.GetKey("C", "flag", b));
  EXPECT_TRUE(b);

  // A second object on the same file sees the writes at its next call.
  Ini other;
  other.Configure(path);
  int x = 0;
  EXPECT_TRUE(other.GetKey("A", "x", x));
  EXPECT_EQ(x, 7);
  // A copy carries the configured path and no separate content, so a write through it is visible
  // to the first object.
  Ini copy(other);
  EXPECT_TRUE(copy.SetKey("A", "x", 8));
  EXPECT_TRUE(ini.GetKey("A", "x", x));
  EXPECT_EQ(x, 8);
}

TEST_F(IniTest, RefusedWritesLeaveTheFileAsItWas) {
  // The blanks around "=" are deliberate: any rewrite would turn the line into "a=1", so the byte
  // comparison notices even a write that changed no value.
  const std::string text = "[S]\na = 1\n";
  WriteFile(path, text);
  // Names holding "." would nest the value where no reader finds it.
  EXPECT_EQ(CaptureStdout([&] { EXPECT_FALSE(ini.SetKey("S", "a.b", 1)); }), "");
  EXPECT_EQ(CaptureStdout([&] { EXPECT_FALSE(ini.SetKey("S.T", "a", 1)); }), "");
  EXPECT_FALSE(ini.SetKey("", "a", 1));
  EXPECT_FALSE(ini.SetKey("S", "", "x"));
  // A null value is refused, whereas an empty string is a valid value and is accepted in the table
  // of the next test.
  EXPECT_FALSE(ini.SetKey("S", "a", static_cast<const char*>(nullptr)));
  // A line break would write lines of its own into the file.
  EXPECT_FALSE(ini.SetKey("S", "a", "1\n[Evil]\nx=1"));
  EXPECT_FALSE(ini.SetKey("S", "a\rb", "1"));
  EXPECT_FALSE(ini.SetKey("S\n", "a", "1"));
  // Nothing above restores the file, so this one comparison covers all the refusals before it.
  EXPECT_EQ(ReadFile(path), text);

  // An unreadable file is not overwritten.
  WriteFile(path, "[S]\na=1\na=2\n");
  // The parse fails on the repeated key, so there is no tree to write from. Writing anyway would
  // lose the lines that are there.
  CaptureStdout([&] { EXPECT_FALSE(ini.SetKey("S", "b", 3)); });
  EXPECT_EQ(ReadFile(path), "[S]\na=1\na=2\n");
}

// A write is either read back exactly, with the neighbouring keys intact, or refused with the
// file byte for byte as it was: a name the reader would change must never reach the file.
TEST_F(IniTest, NamesAreWrittenOnlyWhenTheyReadBackUnchanged) {
  const std::string original = "[S]\na = 1\nb = 2\n";
  // A line is split at its first "=", so "k=x=y" reads back as key k with value "x=y": values may
  // hold "=", keys may not. Comment signs count only at the start of a line, which allows them
  // inside a name or a value but not as its first character in a name. An opening bracket inside a
  // section name is harmless, but a closing one would end the header early. Blanks at either end
  // of a name would be trimmed on reading.
  const struct {
    const char* section;
    const char* key;
    const char* value;
    bool accepted;
  } cases[] = {
      {"S", "k", "v", true},
      {"S", "a", "replaced", true},
      {"New", "k", "v", true},
      {"S", "k", "x=y", true},
      {"S", "k", "; not a comment", true},
      {"S", "k", "[v]", true},
      {"S", "k", "", true},
      {"S[1", "k", "v", true},
      {"S=1", "k", "v", true},
      {"My Section", "key with blanks#1;x", "v", true},
      {"\xE8\xAE\xBE\xE7\xBD\xAE", "\xE9\x94\xAE", "\xE5\x80\xBC", true},
      // "=" in a key: "b=c=v" would be read as key "b", a duplicate of the existing one.
      {"S", "b=c", "v", false},
      {"S", "=k", "v", false},
      // A bracket in a key: "[k=v" makes every later read of the file fail.
      {"S", "[k", "v", false},
      {"S", "k]", "v", false},
      {"S", "a[1]", "v", false},
      {"S", ";k", "v", false},
      {"S", "#k", "v", false},
      {";S", "k", "v", false},
      {"#S", "k", "v", false},
      {"S]", "k", "v", false},
      {"a]b", "k", "v", false},
      {"S", " k", "v", false},
      {"S", "k ", "v", false},
      {"S", "k\t", "v", false},
      {"S", "\fk", "v", false},
      {" S", "k", "v", false},
      {"S ", "k", "v", false},
      {"S", " ", "v", false},
      {"S", "k.x", "v", false},
      {"S", "k", "v\nw=1", false},
  };
  for (const auto& c : cases) {
    const std::string where = std::string("[") + c.section + "] " + c.key + " = " + c.value;
    // The file is reset for each case, so a key accepted earlier cannot hide or cause a later
    // result.
    WriteFile(path, original);
    bool written = true;
    const std::string out = CaptureStdout([&] { written = ini.SetKey(c.section, c.key, c.value); });
    EXPECT_EQ(written, c.accepted) << where << "\n" << out;
    if (c.accepted) {
      std::string back;
      // Reading back through the same names is the real test of acceptance; a true return alone
      // would not show that the reader finds the value.
      EXPECT_TRUE(ini.GetKey(c.section, c.key, back)) << where << "\n" << ReadFile(path);
      EXPECT_EQ(back, c.value) << where;
    } else {
      EXPECT_EQ(ReadFile(path), original) << where;
    }
    // Whatever happened, the other keys still read as before.
    std::string b;
    EXPECT_TRUE(ini.GetKey("S", "b", b)) << where << "\n" << ReadFile(path);
    EXPECT_EQ(b, "2") << where;
  }
}

TEST_F(IniTest, WriteToAMissingFileCreatesNothing) {
  Ini missing;
  missing.Configure(dir + "/none.ini");
  std::string out = CaptureStdout([&] { EXPECT_FALSE(missing.SetKey("S", "a", "1")); });
  EXPECT_EQ(out, dir + "/none.ini: cannot open file\n");
  EXPECT_EQ(::access((dir + "/none.ini").c_str(), F_OK), -1);
  // The directory listing also catches a temporary file left over from the refused write.
  EXPECT_TRUE(ListDir(dir).empty());
}

// The file is replaced by a rename: a new inode with the whole content, the old mode kept,
// no temporary file left behind; a link keeps pointing at the rewritten file.
TEST_F(IniTest, WriteReplacesTheFileAtomically) {
  WriteFile(path, "[S]\na = 1\n");
  // The mode is set explicitly so that the result does not depend on the umask. 0640 also differs
  // from the 0644 that a plain create gives under the common umask 022, so a lost mode would show.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  // A reader holding the old file keeps seeing complete old content.
  FILE* oldReader = std::fopen(path.c_str(), "r");
  ASSERT_NE(oldReader, nullptr);
  // The write happens between opening the old file and the first read from it. After a rename the
  // open handle still refers to the old inode, so the read gives the old ten bytes; truncating in
  // place would have changed them.
  EXPECT_TRUE(ini.SetKey("S", "b", 2));
  char buf[64] = {0};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, oldReader);
  std::fclose(oldReader);
  EXPECT_EQ(std::string(buf, n), "[S]\na = 1\n");

  struct stat after;
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  // The old file still exists while its replacement is created, so the two cannot share an inode
  // number.
  EXPECT_NE(before.st_ino, after.st_ino);
  // The mask removes the file type bits that st_mode also carries.
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(path), "[S]\na=1\nb=2\n");
  EXPECT_EQ(ListDir(dir), std::vector<std::string>{"settings.ini"});

  const std::string link = dir + "/link.ini";
  ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
  Ini viaLink;
  viaLink.Configure(link);
  EXPECT_TRUE(viaLink.SetKey("S", "c", 3));
  struct stat lst;
  // stat would follow the link and describe the file behind it; lstat looks at the link itself, so
  // a link replaced by a regular file is noticed.
  ASSERT_EQ(::lstat(link.c_str(), &lst), 0);
  EXPECT_TRUE(S_ISLNK(lst.st_mode));
  // Read through the real path, to show that the write reached the target of the link.
  EXPECT_EQ(ReadFile(path), "[S]\na=1\nb=2\nc=3\n");
}

// ---- the machine settings file ----

class MachineSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = testsupport::MakeTempDir("machine");
    path = dir + "/local_machine.ini";
    ::setenv(SystemTool::kMachineIniEnv, path.c_str(), 1);
  }
  // The environment belongs to the whole process, so a variable left set would send later tests to
  // this file.
  void TearDown() override { ::unsetenv(SystemTool::kMachineIniEnv); }
  std::string dir;
  std::string path;
};

TEST_F(MachineSettingsTest, TheOverrideReplacesTheFixedPath) {
  EXPECT_EQ(SystemTool::MachineIniPath(), path);
  ::setenv(SystemTool::kMachineIniEnv, "", 1);
  // An empty variable counts as unset and leads back to the fixed path.
  EXPECT_EQ(SystemTool::MachineIniPath(), MAC_REG_INI);
  ::unsetenv(SystemTool::kMachineIniEnv);
  EXPECT_EQ(SystemTool::MachineIniPath(), "/Library/Preferences/tessary/local_machine.ini");
}

TEST_F(MachineSettingsTest, ReadAndWriteByRegistryNames) {
  // The file is never created by a write.
  std::string out = CaptureStdout([] { EXPECT_FALSE(CommonTool::WriteLocalMachineReg("SOFTWARE\\Tessary", "Version", "3.1.0")); });
  EXPECT_NE(out.find("cannot open file"), std::string::npos);
  EXPECT_EQ(::access(path.c_str(), F_OK), -1);

  WriteFile(path, "[SOFTWARE\\Tessary]\nVersion = 3.0.0\n");
  // The registry path, backslashes included, is used unchanged as the section name, and the value
  // name as the key.
  EXPECT_TRUE(CommonTool::WriteLocalMachineReg("SOFTWARE\\Tessary", "Version", "3.1.0"));
  // The machine and the user variants share one file and one section, which is why Count lands
  // below Version. The loop further down confirms that both readers agree, for an absent key too.
  EXPECT_TRUE(CommonTool::WriteCurrentUserReg("SOFTWARE\\Tessary", "Count", 5));
  EXPECT_EQ(ReadFile(path), "[SOFTWARE\\Tessary]\nVersion=3.1.0\nCount=5\n");

  for (const char* key : {"Version", "Count", "Missing"}) {
    std::string a = "-", b = "-";
    bool ra = false, rb = false;
    CaptureStdout([&] {
      ra = CommonTool::ReadLocalMachineReg("SOFTWARE\\Tessary", key, a);
      rb = CommonTool::ReadCurrentUserReg("SOFTWARE\\Tessary", key, b);
    });
    EXPECT_EQ(ra, rb) << key;
    EXPECT_EQ(a, b) << key;
  }
  int count = 0;
  EXPECT_TRUE(CommonTool::ReadCurrentUserReg("SOFTWARE\\Tessary", "Count", count));
  EXPECT_EQ(count, 5);
  EXPECT_FALSE(CommonTool::ReadLocalMachineReg("", "Count", count));
  EXPECT_FALSE(CommonTool::WriteLocalMachineReg("SOFTWARE\\Tessary", "", 1));

  // This call ends up in the same file, under the section read back here.
  EXPECT_TRUE(CommonTool::DefenseDllForSystem("libfoo", "on"));
  std::string v;
  EXPECT_TRUE(CommonTool::ReadLocalMachineReg("SYSTEM\\CurrentControlSet\\Control\\Session Manager\\KnownDLLs",
                                              "libfoo", v));
  EXPECT_EQ(v, "on");
}

// A new machine has no settings file: the defaults apply silently. A file that is there but
// cannot be read is still reported.
TEST_F(MachineSettingsTest, AMissingFileIsNormalAndSilentAnUnreadableOneIsReported) {
  // Three ways to be missing: no file in an existing folder, no folder, and a parent that is a
  // regular file. The last fails with a different system error (ENOTDIR instead of ENOENT) and
  // must be just as silent.
  for (const std::string& missing : {path, dir + "/no folder/local_machine.ini", dir + "/plain/local_machine.ini"}) {
    ::setenv(SystemTool::kMachineIniEnv, missing.c_str(), 1);
    WriteFile(dir + "/plain", "a file where a folder would be");
    std::string text = "-";
    int number = -7;
    std::string out = CaptureStdout([&] {
      EXPECT_EQ(CommonTool::GetUserDataDir(), testsupport::HomeDir() + "/Library/Application Support");
      EXPECT_FALSE(CommonTool::ReadLocalMachineReg("SOFTWARE\\Tessary", "AppData", text));
      EXPECT_FALSE(CommonTool::ReadCurrentUserReg("SOFTWARE\\Tessary", "Count", number));
    });
    EXPECT_EQ(out, "") << missing;
    EXPECT_EQ(text, "-");
    EXPECT_EQ(number, -7);
  }
  ::setenv(SystemTool::kMachineIniEnv, path.c_str(), 1);
  // A file holding other settings only: a missing section or key is normal too.
  for (const char* text : {"[SOFTWARE\\Tessary\\Report]\nPort = 4000\n", "[SOFTWARE\\Tessary]\nVersion = 1\n"}) {
    WriteFile(path, text);
    std::string data = "-";
    std::string out = CaptureStdout([&] {
      EXPECT_EQ(CommonTool::GetUserDataDir(), testsupport::HomeDir() + "/Library/Application Support");
      EXPECT_FALSE(CommonTool::ReadLocalMachineReg("SOFTWARE\\Tessary", "AppData", data));
    });
    EXPECT_EQ(out, "") << text;
    EXPECT_EQ(data, "-");
  }
  WriteFile(path, "[SOFTWARE\\Tessary]\nAppData = one\nAppData = two\n");  // a duplicate key
  std::string value;
  std::string out = CaptureStdout([&] { EXPECT_FALSE(CommonTool::ReadLocalMachineReg("SOFTWARE\\Tessary", "AppData", value)); });
  EXPECT_NE(out.find("duplicate key"), std::string::npos) << out;
  // The name has to be free before a folder can take it.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);  // a folder where the file should be
  out = CaptureStdout([&] { EXPECT_FALSE(CommonTool::ReadLocalMachineReg("SOFTWARE\\Tessary", "AppData", value)); });
  EXPECT_NE(out, "");
  // rmdir succeeds only on an empty folder, so it also shows that the read left nothing inside.
  ASSERT_EQ(::rmdir(path.c_str()), 0);
}

TEST_F(MachineSettingsTest, UserDataFolderFollowsAppDataWhenItExists) {
  const std::string fallback = testsupport::HomeDir() + "/Library/Application Support";
  EXPECT_EQ(CommonTool::GetUserDataDir(), fallback);

  // A configured folder that does not exist is ignored in favour of the fallback, as if the key
  // were absent.
  WriteFile(path, "[SOFTWARE\\Tessary]\nAppData = " + dir + "/absent\n");
  EXPECT_EQ(CommonTool::GetUserDataDir(), fallback);

  // A name with a blank and UTF-8 characters shows that the path comes through the settings file
  // unaltered.
  const std::string data = testsupport::MakeTempDir("data dir \xE6\x95\xB0\xE6\x8D\xAE");
  WriteFile(path, "[SOFTWARE\\Tessary]\nAppData = " + data + "\n");
  EXPECT_EQ(CommonTool::GetUserDataDir(), data);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
