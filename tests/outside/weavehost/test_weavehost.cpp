// The stand-in host: its recording controller, and the weavehost program driven end to end by
// scripts, standard input and a signal, its output checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "outside/weavehost/RecordingController.h"
#include "tests/support/ChildToFile.h"
#include "tests/support/TestEnv.h"

// POSIX leaves the declaration of this variable to the program. It is handed to posix_spawn below
// so that the child gets the same environment as the test.
extern char** environ;

namespace {
namespace OLMAR_UNITY_ID {

using Clock = std::chrono::steady_clock;

std::string Weavehost() { return testsupport::BinDir() + "weavehost"; }

using testsupport::Has;

TEST(RecordingController, RecordsAnswersAndForwardsConcurrentCalls) {
  // These setters load the answers that the getters are expected to give back later, before the
  // other threads start.
  weavehost::RecordingController c;
  SyncUserInfo u;
  u.openId = "o";
  u.isTourist = false;
  c.SetUserInfo(u, true);
  c.SetHost("https://h");
  c.SetLoopTime(42);
  NoteDisplaySettings d;
  d.listSort = 3;
  c.SetNoteDisplaySettings(d);

  std::vector<std::string> forwarded;
  // The receiver runs on whichever of the eight threads sent the message, so the list it fills
  // needs its own lock.
  std::mutex fm;
  // The receiver calls back into the controller: no lock may be held while it runs.
  c.AttachModule(1, [&](const std::string& msg) {
    // Calling back here would deadlock if the controller held a non-recursive lock during
    // forwarding. The echo is also recorded as a message, which adds to the count checked below.
    c.SendMsg("echo:" + msg, false, false);
    std::lock_guard<std::mutex> lock(fm);
    forwarded.push_back(msg);
    return true;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 250; ++i) {
        c.SendMsg("m" + std::to_string(t) + ":" + std::to_string(i), false, i % 2 == 0);
        SyncUserInfo got;
        c.GetUserInfo(got);
        // True for i = 0, 50, 100, 150 and 200, so each thread forwards five messages and the
        // eight threads together 40.
        if (i % 50 == 0) c.SendMsgToModule(1, "to-calendar");
      }
    });
  // After the joins nothing else touches the list or the controller, so the checks can read
  // without the lock.
  for (auto& th : threads) th.join();
  // 2000 direct messages and 40 echoes from the receiver make 2040. A lost update under
  // concurrency would show as a smaller number.
  EXPECT_EQ(c.MessageCount(), 8u * 250u + 8u * 5u);
  EXPECT_EQ(forwarded.size(), 40u);
  EXPECT_EQ(c.CallCount("GetUserInfo"), 2000);

  std::string h;
  c.GetHost(h);
  EXPECT_EQ(h, "https://h");
  EXPECT_EQ(c.GetRealLoopTime(1, 2), 42);
  NoteDisplaySettings preset;
  c.GetNoteDisplaySettings("o", preset);
  EXPECT_EQ(preset.listSort, 3);
  c.Report("{\"eventID\":\"W688|1\"}");
  c.ReportSyncFailure("note", 7, " ");
  ASSERT_EQ(c.Failures().size(), 1u);
  EXPECT_EQ(c.Failures()[0].code, 7);
  EXPECT_EQ(c.Reports().size(), 1u);
  c.SendMsgToModule(3, "nobody");  // no module 3: recorded, not forwarded
  // The 40 forwarded messages and the one to the module that is not attached.
  EXPECT_EQ(c.ModuleMessages().size(), 41u);
}

TEST(RecordingController, WaitForMessageWakesOnArrivalAndTimesOut) {
  weavehost::RecordingController c;
  auto t0 = Clock::now();
  EXPECT_FALSE(c.WaitForText("never", 100));
  // The limit is 90 ms and not the full 100, to leave a little room for differences in timing.
  EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(90));
  // The first message wakes the waiting side without matching, so the wait must go on until the
  // second arrives. Only the second has its last flag set, which the check on m uses to tell them
  // apart.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.SendMsg("first", false, false);
    c.SendMsg("wanted one", false, true);
  });
  weavehost::SentMessage m;
  EXPECT_TRUE(c.WaitForText("wanted", 5000, &m));
  EXPECT_TRUE(m.flag2);
  late.join();
  // "first" has index 0 and "wanted one" has index 1, so a search that starts at 1 must run out of
  // time although the text was recorded earlier.
  EXPECT_FALSE(c.WaitForText("first", 50, nullptr, 1));  // only from index 1 on
  SyncUserInfo fresh;
  EXPECT_FALSE(c.GetUserInfo(fresh));  // nothing set: not filled
  // The object keeps the value it was constructed with, as the controller had nothing to fill in.
  EXPECT_TRUE(fresh.isTourist);
}

TEST(Weavehost, DefaultRunIsTheDemoWithTheNotesPlugin) {
  std::string out;
  int rc = testsupport::RunProgram({Weavehost()}, &out);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_TRUE(Has(out, "libMemoWeave.dylib: loaded (module id 2)")) << out;
  EXPECT_TRUE(Has(out, "controller GetHost -> https://cloud.invalid")) << out;
  // The expected text stops right after the taskId key, so the value of the id is left open.
  EXPECT_TRUE(Has(out,
                  R"(controller SendMsg(false, false) {"moduleId":2,"msg":{"cmd":"IS_HAS_ALL_SYNC_COMMON","exdata":"0","recordIdTable":[],"resCode":0,"resMsg":" ","taskId":)"))
      << out;
  // The demo waits for each of these answers in turn; a wait that succeeded prints its name with
  // "ok".
  for (const char* w : {"IS_HAS_ALL_SYNC_COMMON", "IS_HAS_LOCAL_DIRTY_DATA_COMMON", "IS_HAS_LOCAL_DIRTY_DATA_SINGLE",
                        "IS_HAS_SYNCED_DATA_COMMON", "FINISH_SYNC_LOCAL_DIRTY_DATA_COMMON"})
    EXPECT_TRUE(Has(out, std::string("wait ") + w + ": ok")) << w << "\n" << out;
  EXPECT_TRUE(Has(out, R"(< libMemoWeave.dylib Receive -> true)")) << out;
  EXPECT_TRUE(Has(out, "weavehost: end of input, stopping")) << out;
  EXPECT_TRUE(Has(out, "libMemoWeave.dylib: stopped -> true")) << out;
  EXPECT_TRUE(Has(out, "libMemoWeave.dylib: destroyed")) << out;
  EXPECT_TRUE(Has(out, "weavehost: done")) << out;
  EXPECT_FALSE(Has(out, "timed out")) << out;
  // No machine settings file here, as on a new machine: the defaults apply without a line.
  EXPECT_FALSE(Has(out, "local_machine.ini")) << out;
}

// The script is read before any module loads: a wrong path stops the host with nothing started.
TEST(Weavehost, AMissingScriptFailsBeforeAnyModuleLoads) {
  const std::string dir = testsupport::MakeTempDir("wh");
  // Used here because it gives the raw wait status, which tells a normal exit from death by a
  // signal.
  testsupport::ChildToFile child;
  ASSERT_TRUE(child.Start({Weavehost(), "--script", dir + "/absent.script", "--set", "databaseDir=" + dir + "/db/",
                           "libMemoWeave.dylib"},
                          dir + "/out"));
  const int status = child.Wait(30000);
  const std::string out = testsupport::ReadFile(dir + "/out");
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 2) << out;
  // Compared for equality, so one line about a module loading before the script was read would
  // fail the test.
  EXPECT_EQ(out, "weavehost: cannot read script " + dir + "/absent.script\n");
  EXPECT_NE(::access((dir + "/db").c_str(), F_OK), 0);  // no database folder made either
}

TEST(Weavehost, ScriptWithSettingsRoutingAndAFailedWait) {
  const std::string dir = testsupport::MakeTempDir("wh");
  testsupport::WriteFile(dir + "/me.user", "openId=alice\ntoken=SECRET-TOKEN-123\nnoteSyncOn=1\nstorageDir=" + dir +
                                               "/store\ndatabaseDir=" + dir + "/db/\n");
  // The number after "@" selects the module that gets the line. Nothing is loaded under 0, so that
  // command goes unanswered, while 2 is the notes plug-in. The last wait is meant to fail, and it
  // decides the exit code.
  testsupport::WriteFile(dir + "/run.script",
                         "# routing\n"
                         "@0 {\"cmd\":\"CHECK_ALL_SYNC\"}\n"
                         "@2 {\"cmd\":\"CHECK_LOCAL_DATA_SINGLE\",\"taskId\":5}\n"
                         "wait IS_HAS_LOCAL_DIRTY_DATA_SINGLE 3000\n"
                         "pause\n"
                         "resume\n"
                         "\n"
                         "wait NEVER_SENT 100\n");
  std::string out;
  int rc = testsupport::RunProgram(
      {Weavehost(), "--user", dir + "/me.user", "--script", dir + "/run.script", "libMemoWeave.dylib"}, &out);
  EXPECT_EQ(rc, 1) << out;  // the last wait timed out
  EXPECT_TRUE(Has(out, "wait IS_HAS_LOCAL_DIRTY_DATA_SINGLE: ok")) << out;
  // The answer to the single check carries moduleId 4, although the command was sent to module 2.
  // The answers to the common check carry 2.
  EXPECT_TRUE(Has(out, R"({"moduleId":4,"msg":{"cmd":"IS_HAS_LOCAL_DIRTY_DATA_SINGLE")")) << out;
  EXPECT_FALSE(Has(out, "IS_HAS_ALL_SYNC_COMMON")) << out;  // @0: no album plug-in loaded
  EXPECT_TRUE(Has(out, "libMemoWeave.dylib pause -> true")) << out;
  EXPECT_TRUE(Has(out, "wait NEVER_SENT: timed out")) << out;
  EXPECT_TRUE(Has(out, "GetUserInfo -> true openId=alice tourist=false")) << out;
  EXPECT_FALSE(Has(out, "SECRET-TOKEN-123")) << out;  // the token never reaches the console
  EXPECT_TRUE(Has(out, "weavehost: done")) << out;
}

TEST(Weavehost, StandardInputAndAMissingModule) {
  std::string out;
  // One module loads and one does not. The host keeps working with the first and mentions the
  // failure in its exit code at the end. The wait here has no time limit of its own in the
  // command.
  int rc = testsupport::RunProgram({Weavehost(), "libMemoWeave.dylib", "libNoSuchPlugin.dylib"}, &out,
                                   "{\"cmd\":\"CHECK_ALL_SYNC\",\"taskId\":77}\nwait IS_HAS_ALL_SYNC_COMMON\n"
                                   "not json at all\n");
  EXPECT_EQ(rc, 1) << out;  // one module failed to load
  EXPECT_TRUE(Has(out, "libNoSuchPlugin.dylib: ")) << out;
  EXPECT_TRUE(Has(out, "controller SendMsg(false, false) {\"moduleId\":2,\"msg\":{\"cmd\":\"IS_HAS_ALL_SYNC_COMMON\""))
      << out;
  EXPECT_TRUE(Has(out, "wait IS_HAS_ALL_SYNC_COMMON: ok")) << out;
  // Text that is not JSON is passed to the plug-in unchanged, and the run goes on to the end of
  // the input.
  EXPECT_TRUE(Has(out, "> libMemoWeave.dylib Receive not json at all")) << out;
  EXPECT_TRUE(Has(out, "weavehost: end of input, stopping")) << out;
  EXPECT_TRUE(Has(out, "libMemoWeave.dylib: destroyed")) << out;
}

TEST(Weavehost, SignalStopsCleanly) {
  // The test builds its own pipes, because standard input has to stay open while the output is
  // read and the signal is sent.
  int in[2], outp[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(outp), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
  // The child gives up its copy of the writing end. If it kept one, its own standard input could
  // never reach the end, even after the test closed its side.
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, outp[0]);
  // posix_spawn wants pointers to writable characters, so these are named, non-const strings that
  // live longer than the call.
  std::string prog = Weavehost(), mod = "libMemoWeave.dylib";
  char* argv[] = {&prog[0], &mod[0], nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(outp[1]);
  ::fcntl(outp[0], F_SETFL, O_NONBLOCK);

  std::string out;
  // Takes whatever the pipe holds at the moment. The reading end is non-blocking, so an empty pipe
  // makes read return -1 and ends the loop instead of hanging the test.
  auto readSome = [&] {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(outp[0], buf, sizeof buf)) > 0) out.append(buf, n);
  };
  // Polls for up to 10 seconds. The output is collected across calls, so a piece that arrived
  // during an earlier wait is found at once, and the last check covers text read in the final
  // round.
  auto waitFor = [&](const std::string& piece) {
    auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end && !Has(out, piece)) {
      readSome();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Has(out, piece);
  };
  // The command is sent only once the plug-in reports that it has started, so the answer does not
  // depend on timing.
  EXPECT_TRUE(waitFor("started -> true")) << out;
  const std::string cmd = "{\"cmd\":\"CHECK_ALL_SYNC\"}\n";
  ASSERT_EQ(::write(in[1], cmd.data(), cmd.size()), ssize_t(cmd.size()));
  EXPECT_TRUE(waitFor("IS_HAS_ALL_SYNC_COMMON")) << out;
  ::kill(pid, SIGTERM);  // standard input stays open: only the signal ends the run
  EXPECT_TRUE(waitFor("weavehost: done")) << out;
  int status = 0;
  auto end = Clock::now() + std::chrono::seconds(10);
  pid_t r = 0;
  // With WNOHANG, 0 means the child is still running, so the loop ends when it has exited or the
  // time is up. A plain waitpid could block the test forever.
  while (Clock::now() < end && (r = ::waitpid(pid, &status, WNOHANG)) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A host that ignored the signal is killed and reaped here, so that the failing test leaves no
  // process behind.
  if (r == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "weavehost did not end after SIGTERM\n" << out;
  }
  // Data written just before the exit stays readable in the pipe, so one last read completes the
  // output for the checks.
  readSome();
  ::close(in[1]);
  ::close(outp[0]);
  // The host must handle SIGTERM and exit by itself with code 0; being ended by the signal would
  // make WIFEXITED false.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_TRUE(Has(out, "weavehost: signal, stopping")) << out;
  EXPECT_TRUE(Has(out, "libMemoWeave.dylib: stopped -> true")) << out;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
