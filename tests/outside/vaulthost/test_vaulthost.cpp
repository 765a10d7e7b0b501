// vaulthost run as a program from its own folder, with the library, the modules it loads and an
// "ecf" of the test's own beside it.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;

using testsupport::Has;

// A host folder: the program, the library and whichever of its modules this build has.
std::string MakeHostDir(bool withLibrary, bool withEcf) {
  const std::string dir = testsupport::MakeTempDir("host");
  // The library is the one file a caller can leave out on purpose, which makes a folder where
  // vaulthost starts but cannot load what it drives.
  std::vector<std::string> files = {"vaulthost", "libLogKeep.dylib", "libTableKit.dylib", "libWireFetch.dylib"};
  if (withLibrary) files.push_back("libVaultKit.dylib");
  // A module that this build did not produce is skipped by the exists check, because copy_file
  // without an error code throws when its source is missing.
  for (const std::string& f : files)
    if (fs::exists(testsupport::BinDir() + f)) fs::copy_file(testsupport::BinDir() + f, dir + "/" + f);
  if (withEcf) testsupport::WriteFile(dir + "/ecf", "[Config]\nPageSize=1000\noutputHttpResOnDebug=false\n");
  return dir;
}

// A loopback port held by the test for its whole life: bound, never listening, so a connection to
// it is refused at once and no other program on the machine can answer there.
class HeldPort {
 public:
  // Every step must succeed for the port text to be set. If one fails, port() stays empty, which
  // the test checks before it uses the value.
  HeldPort() {
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    // Zero initialisation leaves sin_port at 0, so bind lets the system choose a free port. That
    // is why getsockname has to read the address back into the same variable.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
      m_port = std::to_string(ntohs(addr.sin_port));
  }
  ~HeldPort() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // A copy would close the same descriptor a second time, so the object stays with the scope that
  // made it.
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  const std::string& port() const { return m_port; }

 private:
  int m_fd = -1;
  std::string m_port;
};

// Keeps the lines that begin with "msg:", in output order. rfind with start position 0 can match
// only at the front, so a line with "msg:" further in is dropped.
std::vector<std::string> MessageLines(const std::string& out) {
  std::vector<std::string> msgs;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);)
    if (l.rfind("msg:", 0) == 0) msgs.push_back(l);
  return msgs;
}

TEST(Vaulthost, ScriptConfiguresReportsAndChanges) {
  const std::string host = MakeHostDir(true, true);
  const std::string work = testsupport::MakeTempDir("work");
  const std::string script = work + "/run.script";
  const HeldPort phone;
  ASSERT_FALSE(phone.port().empty());
  // In the configure line the last two numbers are the switch and the mode: "0 1" is logged as
  // mode:1 switch:0. The change line sets a new name, folder and switch, and its "-" and -1
  // arguments leave ip, port and mode as they were, which the second logged line confirms.
  testsupport::WriteFile(script,
                         "# one phone, a report, a change of name and folder, another report\n"
                         "initlog " + work + "/log\n"
                         "configure P1 127.0.0.1 " + phone.port() + " " + work + "/backup 0 1\n"
                         "report\n"
                         "wait AlbumBackupReport 30000\n"
                         "change P2 " + work + "/other 1 - -1 -1\n"
                         "wait P2 30000\n"
                         "report\n"
                         "wait AlbumBackupReport 30000\n"
                         "progress\n"
                         "start\n"
                         "cancel\n"
                         "stop\n");
  std::string out;
  const int rc = testsupport::RunProgram({host + "/vaulthost", "--script", script}, &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_TRUE(Has(out, "vaulthost: loaded libVaultKit.dylib")) << out;
  EXPECT_TRUE(Has(out, "configure -> true")) << out;
  EXPECT_TRUE(Has(out, "wait AlbumBackupReport: ok")) << out;
  EXPECT_TRUE(Has(out, "wait P2: ok")) << out;
  // One text with embedded newlines requires the four result lines to follow each other directly,
  // so it checks their order as well.
  EXPECT_TRUE(Has(out, "progress -> true\nstart\ncancel\nstop -> true")) << out;
  EXPECT_TRUE(Has(out, "vaulthost: done")) << out;
  EXPECT_FALSE(Has(out, "ecf: cannot open")) << out;  // the settings file beside the program was read

  // The reports; the jobs that each applied configuration queues send progress texts besides.
  std::vector<std::string> msgs;
  for (const std::string& m : MessageLines(out))
    if (Has(m, "\"name\":\"AlbumBackupReport\"")) msgs.push_back(m);
  // This must be an ASSERT, since the lines below index both elements.
  ASSERT_EQ(msgs.size(), 2u) << out;
  EXPECT_TRUE(Has(msgs[0], "msg:{\"msgId\":\"P1")) << msgs[0];
  EXPECT_TRUE(Has(msgs[1], "msg:{\"msgId\":\"P2")) << msgs[1];
  // The payload is JSON text held inside a JSON string, so the quotes within it appear in the
  // output with a backslash before them.
  EXPECT_TRUE(Has(msgs[1], "\"name\":\"AlbumBackupReport\",\"payload\":\"{\\\"pic_num\\\":0,")) << msgs[1];

  const std::string log = testsupport::ReadFile(work + "/log/VaultKit.log");
  // Each text is looked for on its own, so the order in the log is not checked. The ip, port and
  // mode repeat in the P2 line although the change command gave none of them.
  for (const std::string& line :
       {std::string("Branch:"), std::string("create P1"),
        "name:P1 ip:127.0.0.1 port:" + phone.port() + " mode:1 switch:0 path:" + work + "/backup",
        std::string("configuration changes"),
        "name:P2 ip:127.0.0.1 port:" + phone.port() + " mode:1 switch:1 path:" + work + "/other",
        std::string("sdk exit")})
    EXPECT_TRUE(Has(log, line)) << line << "\n" << log;
}

TEST(Vaulthost, RefusalsFromStandardInputAndAWaitThatTimesOut) {
  const std::string host = MakeHostDir(true, false);
  const std::string work = testsupport::MakeTempDir("work");
  std::string out;
  // Without --script the commands come from standard input, passed here as the third argument. The
  // first configure has ".." as its name and the second has "-" as its ip, and both are refused.
  const int rc = testsupport::RunProgram({host + "/vaulthost"}, &out,
                                         "configure .. 127.0.0.1 8080 " + work + " 1 0\n"
                                         "configure P1 - 8080 " + work + " 1 0\n"
                                         "report\n"
                                         "wait AlbumBackupReport 200\n");
  EXPECT_NE(rc, 0) << out;
  // A refused configuration does not end the run. The report is still accepted with nothing
  // configured, but it yields no message, so the 200 ms wait runs out.
  EXPECT_TRUE(Has(out, "configure -> false\nconfigure -> false\nreport -> true\nwait AlbumBackupReport: timed out"))
      << out;
  EXPECT_TRUE(MessageLines(out).empty()) << out;
  EXPECT_FALSE(Has(out, "ecf")) << out;  // without its settings file every default applies quietly
  EXPECT_TRUE(Has(out, "vaulthost: done")) << out;
}

TEST(Vaulthost, MissingLibraryOrBadLineFails) {
  std::string out;
  EXPECT_NE(testsupport::RunProgram({MakeHostDir(false, true) + "/vaulthost"}, &out, "report\n"), 0) << out;
  // The run must fail before the command is carried out, so no result line for it may appear.
  EXPECT_FALSE(Has(out, "report ->")) << out;

  const std::string host = MakeHostDir(true, true);
  // The word "notaport" stands where a number belongs. This fails the whole run, unlike a
  // well-formed configure with refused values, which prints "configure -> false" and lets the next
  // line run.
  EXPECT_NE(testsupport::RunProgram({host + "/vaulthost"}, &out, "configure P1 ip notaport /tmp 1 0\n"), 0) << out;
  EXPECT_TRUE(Has(out, "vaulthost: bad arguments")) << out;
  EXPECT_NE(testsupport::RunProgram({host + "/vaulthost"}, &out, "launch\n"), 0) << out;
  EXPECT_TRUE(Has(out, "vaulthost: unknown command: launch")) << out;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
