#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/Buffer/CircleBuffer.h"
#include "base/IMsgClient.h"
#include "base/IO/Directory.h"
#include "base/IO/ILogger.h"
#include "base/ModuleLoader.h"
#include "outside/standin/StandinServer.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using Clock = std::chrono::steady_clock;
using ClientLoader = SystemTool::ModuleLoader<IMsgClient>;

// Both texts are compared exactly with the error argument of the callback, so they have to change
// together with the client's wording.
const char* const kTimeoutText = "Timeout for client receiving";
const char* const kClosedText = "Server websocket has been shut down or close the connection";

// The name is appended without a separator, so the directory string must already end in one.
std::string ModulePath(const std::string& name) { return SystemTool::IO::Directory::GetExcutableDirectory() + name; }

long long MillisSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The Python found on PATH may lack the websockets package (a private interpreter); Debian's has it.
std::string PythonWithWebsockets() {
  // The order is the preference: the interpreter on PATH wins if it passes the probe, otherwise
  // the fixed path is tried.
  std::vector<std::string> candidates = {testsupport::FindProgram("python3"), "/usr/bin/python3"};
  for (const auto& py : candidates) {
    if (py.empty() || ::access(py.c_str(), X_OK) != 0) continue;
    // find_spec looks the package up without importing it, and the exit status carries the answer:
    // 0 for found, 1 for missing.
    const char* probe = "import importlib.util, sys; sys.exit(0 if importlib.util.find_spec(\"websockets\") else 1)";
    if (testsupport::RunProgram({py, "-c", probe}) == 0) return py;
  }
  // An empty result means that no candidate passed; StartPeer tests for it before it starts
  // anything.
  return std::string();
}

// The scriptable python3-websockets server, one per test, killed at teardown.
class WsPeer {
 public:
  ~WsPeer() { Stop(); }

  // Makes up to three attempts, each on a newly picked port, because another process can take a
  // free port between the pick and the peer's bind. Stop() between attempts reaps the failed child
  // and closes its output, so the next Spawn starts from a clean state. After a failure, why holds
  // the reason of the last attempt.
  bool Start(const std::string& python, std::string& why) {
    const std::string script = testsupport::BinDir() + "portlink_ws_peer.py";
    for (int attempt = 0; attempt < 3; ++attempt) {
      m_port = testsupport::FreeLoopbackPort();
      if (Spawn(python, script, why)) return true;
      Stop();
    }
    return false;
  }

  // Can be called repeatedly: both members go back to -1, so a second call does nothing. The child
  // gets SIGTERM and up to 200 polls of 10 ms, about two seconds, to end by itself before it is
  // killed.
  void Stop() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGTERM);
      int status = 0;
      bool gone = false;
      for (int i = 0; i < 200 && !gone; ++i) {
        // With WNOHANG waitpid returns 0 while the child still runs and its pid once it has been
        // reaped.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) gone = true;
        else std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // SIGKILL cannot be caught, so the blocking waitpid that follows returns, and no zombie is
      // left behind.
      if (!gone) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, &status, 0);
      }
      m_pid = -1;
    }
    // Tested apart from the pid, and reset afterwards so that a later call cannot close a
    // descriptor number that has been reused in the meantime.
    if (m_out >= 0) ::close(m_out);
    m_out = -1;
  }

  int Port() const { return m_port; }

 private:
  // On failure the child and the descriptor stay as they are; Start cleans them up through Stop().
  bool Spawn(const std::string& python, const std::string& script, std::string& why) {
    m_out = testsupport::SpawnReadingOutput({python, script, std::to_string(m_port)}, m_pid);
    if (m_out < 0) {
      why = "cannot start " + python;
      return false;
    }
    // Bounded wait for the READY line.
    std::string text = testsupport::ReadUntilLine(m_out, {"READY", "FAILED"}, 10000);
    // Output without READY counts as a failure, a FAILED line included, and is passed on in why.
    if (text.find("READY") != std::string::npos) return true;
    why = "websocket peer did not start: " + text;
    return false;
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_port = -1;
};

// One callback call, with its three arguments in order. A time-out and the end of a connection
// both come with an empty message, so timedOut and error tell them apart.
struct Event {
  std::string message;
  bool timedOut;
  std::string error;
};

// Collects every callback call of the worker.
class Recorder {
 public:
  // The returned function holds a plain pointer to this recorder, so the recorder must outlive the
  // client's use of the callback. It runs on the worker's thread, hence the lock around the
  // append.
  MsgCallback Callback() {
    return [this](std::string message, bool timedOut, std::string error) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_events.push_back({message, timedOut, error});
      m_cv.notify_all();
    };
  }

  // Waits until pred holds for the events seen so far.
  bool WaitFor(const std::function<bool(const std::vector<Event>&)>& pred, int timeoutMs = 5000) {
    // The predicate is evaluated with the mutex held, and once before the first wait, so events
    // that have already arrived count. It must work on the vector it is given: calling Count() or
    // Events() from it would lock the same non-recursive mutex again.
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return pred(m_events); });
  }
  // Compares the whole message and also finds events recorded earlier, so waiting for a repeated
  // text needs a Clear() first.
  bool WaitForMessage(const std::string& message, int timeoutMs = 5000) {
    return WaitFor([&](const std::vector<Event>& ev) { return Index(ev, message) >= 0; }, timeoutMs);
  }
  // Static and working on a passed vector, so that a predicate can use it while WaitFor holds the
  // lock. Gives the first match, or -1.
  static int Index(const std::vector<Event>& ev, const std::string& message) {
    for (std::size_t i = 0; i < ev.size(); ++i)
      if (ev[i].message == message) return static_cast<int>(i);
    return -1;
  }

  // Returns a copy, so a test can walk through the events while the worker keeps appending.
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
  }
  // The non-empty messages, in order.
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    // Loops over the copy made by Events(), so the lock is not held while the messages are picked
    // out.
    for (const auto& e : Events())
      if (!e.message.empty()) out.push_back(e.message);
    return out;
  }
  // On a live connection new time-out events can arrive right after this, so an empty recorder is
  // only certain while no worker runs.
  void Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
  }

 private:
  // Guards m_events, which the worker fills and the test thread reads.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::vector<Event> m_events;
};

// The numbers the server noted on one connection, from its "seen:" answer; empty when there is none.
std::vector<int> SeenNumbers(const std::vector<std::string>& messages) {
  std::vector<int> numbers;
  for (const auto& m : messages) {
    // rfind with position 0 can only match at the start, which makes it a prefix test.
    if (m.rfind("seen:", 0) != 0) continue;
    // The first five characters are the prefix: "seen:3,4,5" leaves "3,4,5" and yields 3, 4 and 5.
    // A bare "seen:" leaves nothing to split and adds no number.
    std::stringstream list(m.substr(5));
    std::string item;
    while (std::getline(list, item, ',')) numbers.push_back(std::stoi(item));
  }
  return numbers;
}

// Takes the events rather than the recorder, so it can be passed straight to WaitFor as the
// predicate.
bool HasSeenAnswer(const std::vector<Event>& ev) {
  for (const auto& e : ev)
    if (e.message.rfind("seen:", 0) == 0) return true;
  return false;
}

// A connection can end with the closed text or with a receive error, depending on how the stream
// broke, so both count as the end. Only the prefix of the receive error is fixed; the rest carries
// the cause.
bool IsEndReport(const Event& e) {
  return e.message.empty() && !e.timedOut &&
         (e.error == kClosedText || e.error.rfind("Client receive error:", 0) == 0);
}

class PortLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = testsupport::MakeTempDir("portlink");
    m_logDir = m_dir + "/log";
    m_loader = std::make_unique<ClientLoader>(ModulePath("libPortLink.dylib"));
    // The calls below go through this pointer, so a failed load has to end the setup here.
    ASSERT_NE(m_loader->m_module, nullptr) << m_loader->m_errorText;
    client = m_loader->m_module;
    client->SetLogInfo(m_logDir, "PortLink.log", "", true);
    // Registered before any connect, so that the events of the worker's first pass are recorded
    // too.
    client->Config(rec.Callback());
  }

  void TearDown() override {
    // The client goes first, while the peer it may be connected to and the recorder it calls still
    // exist.
    m_loader.reset();
    peer.Stop();
  }

  void StartPeer() {
    REQUIRE_PROGRAM("python3");
    const std::string python = PythonWithWebsockets();
    if (python.empty()) {
      if (testsupport::UnderCI()) FAIL() << "python3-websockets missing under CI";
      GTEST_SKIP() << "python3 module websockets not installed";
    }
    std::string why;
    ASSERT_TRUE(peer.Start(python, why)) << why;
  }

  // Needs a started peer, since Port() is -1 until Start has picked a port.
  bool ConnectPeer(const std::string& path = "/") {
    return client->Connnect("127.0.0.1", peer.Port(), path, 5000);
  }

  // Sends a text and waits for the server's answer.
  bool RoundTrip(const std::string& text, const std::string& answer) {
    // SendMsg only queues the text, so its true says nothing about delivery; the recorded answer
    // does. Use a new text for each trip, because an older identical answer would satisfy the wait
    // at once.
    if (!client->SendMsg(text)) return false;
    return rec.WaitForMessage(answer);
  }

  // How many connections the server holds, asked over a fresh connection of this client.
  int ServerConnections() {
    // Drops earlier "conns:" answers, so that a caller polling in a loop reads the new figure and
    // not the first one again.
    rec.Clear();
    if (!client->SendMsg("cmd:conns")) return -1;
    if (!rec.WaitFor([](const std::vector<Event>& ev) {
          for (const auto& e : ev)
            if (e.message.rfind("conns:", 0) == 0) return true;
          return false;
        }))
      return -1;
    // Skips the six characters of the prefix, so "conns:1" gives 1. The result is -1 when the
    // question could not be queued or no answer came in time.
    for (const auto& m : rec.Messages())
      if (m.rfind("conns:", 0) == 0) return std::stoi(m.substr(6));
    return -1;
  }

  // Log checks depend on this library being there; without it the tests still check return values
  // and callbacks.
  bool LoggerPresent() const { return std::filesystem::exists(ModulePath("libLogKeep.dylib")); }
  std::string LogText() const { return testsupport::ReadFile(m_logDir + "/PortLink.log"); }

  std::string m_dir;
  std::string m_logDir;
  WsPeer peer;
  Recorder rec;
  // Declared after peer and rec, so it is destroyed before them even if TearDown did not reset it.
  std::unique_ptr<ClientLoader> m_loader;
  // Points at the object held through m_loader and is valid only as long as the loader lives.
  IMsgClient* client = nullptr;
};

// ---- ring buffer ----

TEST(CircleBufferTest, HoldsSizeItemsAndReusesSlotsInOrder) {
  SystemTool::Buffer::CircleBuffer<std::string> ring(4);
  testing::internal::CaptureStdout();
  std::vector<bool> pushed;
  // With room for four, t0 to t3 go in and t4 is refused, which shows that no slot is given up to
  // tell full from empty.
  for (int i = 0; i < 5; ++i) pushed.push_back(ring.Push("t" + std::to_string(i)));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(pushed, (std::vector<bool>{true, true, true, true, false}));
  EXPECT_EQ(out, "Buffer is full!\n");
  EXPECT_TRUE(ring.Full());

  EXPECT_EQ(ring.Pop(), "t0");
  EXPECT_TRUE(ring.Push("t4"));  // counter 4 lands in slot 0
  std::vector<std::string> popped;
  while (!ring.Empty()) popped.push_back(ring.Pop());
  EXPECT_EQ(popped, (std::vector<std::string>{"t1", "t2", "t3", "t4"}));

  // Many laps keep the order and the count.
  for (int lap = 0; lap < 50; ++lap) {
    // Two pushes a lap make 100 pushes over 50 laps, so the four slots are reused about 25 times.
    ASSERT_TRUE(ring.Push("a" + std::to_string(lap)));
    ASSERT_TRUE(ring.Push("b" + std::to_string(lap)));
    ASSERT_EQ(ring.Count(), 2u);
    ASSERT_EQ(ring.Pop(), "a" + std::to_string(lap));
    ASSERT_EQ(ring.Pop(), "b" + std::to_string(lap));
  }
}

TEST(CircleBufferTest, PopOnEmptySaysSoAndGivesNoStaleItem) {
  SystemTool::Buffer::CircleBuffer<std::string> ring(2);
  ASSERT_TRUE(ring.Push("only"));
  EXPECT_EQ(ring.Pop(), "only");
  testing::internal::CaptureStdout();
  // Pop with nothing stored still has to return a value, and it must not be the item handed out
  // before.
  std::string second = ring.Pop();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Buffer is empty!\n");
  EXPECT_EQ(second, "");
}

// ---- without a connection ----

TEST_F(PortLinkTest, ArgumentErrorsAndIdleOperations) {
  EXPECT_FALSE(client->SendMsg(""));
  EXPECT_TRUE(client->DisConnnect());  // never connected
  EXPECT_TRUE(client->DisConnnect());  // harmless twice
  EXPECT_FALSE(client->Connnect("", 80, "/", 1000));
  // Argument errors show up in the return value and the log, not as callback events.
  EXPECT_EQ(rec.Count(), 0u);
  if (LoggerPresent()) {
    const std::string log = LogText();
    EXPECT_NE(log.find("[E][MAC][CLIENT][MsgClient.cpp]"), std::string::npos) << log;
    EXPECT_NE(log.find("Msg is empty!!"), std::string::npos) << log;
    EXPECT_NE(log.find("Http server ip is empty!!"), std::string::npos) << log;
  }
}

TEST_F(PortLinkTest, RefusedConnectLeavesQueueForTheNextConnection) {
  StartPeer();
  // Accepted without a connection: the texts wait in the queue until a worker can send them.
  ASSERT_TRUE(client->SendMsg("waiting-1"));
  ASSERT_TRUE(client->SendMsg("waiting-2"));
  const auto start = Clock::now();
  EXPECT_FALSE(client->Connnect("127.0.0.1", testsupport::FreeLoopbackPort(), "/", 1000));
  EXPECT_LT(MillisSince(start), 3000);
  // An idle worker reports about every 20 ms, so 60 ms would show around three events if one were
  // running.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(rec.Count(), 0u) << "no worker may run after a refused handshake";

  ASSERT_TRUE(ConnectPeer());
  ASSERT_TRUE(rec.WaitForMessage("ack:waiting-2"));
  // Comparing the whole list shows that the refused connect neither lost, doubled nor reordered a
  // text.
  EXPECT_EQ(rec.Messages(), (std::vector<std::string>{"ack:waiting-1", "ack:waiting-2"}));
}

// ---- a live connection ----

TEST_F(PortLinkTest, SendsQueuedTextsAndHandsEveryFrameToTheCallback) {
  StartPeer();
  // The query is part of the path here and has to reach the server along with it.
  ASSERT_TRUE(ConnectPeer("/chat?room=1"));
  ASSERT_TRUE(RoundTrip("cmd:path", "path:/chat?room=1"));
  ASSERT_TRUE(RoundTrip("hello", "ack:hello"));
  // Seven characters take eleven bytes in UTF-8, so a length counted in characters would cut the
  // text short.
  ASSERT_TRUE(RoundTrip("grüße ✓", "ack:grüße ✓"));
  ASSERT_TRUE(RoundTrip("cmd:echo:from server", "from server"));
  // The length 3 is given explicitly because a string built from the literal alone would end at
  // the NUL and hold just "a".
  ASSERT_TRUE(RoundTrip("cmd:bin", std::string("a\0b", 3)));  // binary frame, NUL kept
  ASSERT_TRUE(RoundTrip("cmd:ping:are you there", "are you there"));  // ping payload handed over

  for (const auto& e : rec.Events()) {
    if (e.message.empty()) continue;
    EXPECT_FALSE(e.timedOut);
    EXPECT_EQ(e.error, "");
  }
  // A connection with nothing to read reports a time-out about every 20 ms.
  rec.Clear();
  // At 20 ms a pass, 300 ms gives about 15 events. The bounds of 5 and 20 leave room for a slow
  // machine but catch a worker that stalls or spins.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto idle = rec.Events();
  EXPECT_GE(idle.size(), 5u);
  EXPECT_LE(idle.size(), 20u);
  for (const auto& e : idle) {
    EXPECT_EQ(e.message, "");
    EXPECT_TRUE(e.timedOut);
    EXPECT_EQ(e.error, kTimeoutText);
  }
}

TEST_F(PortLinkTest, FrameSizeIsBounded) {
  StartPeer();
  ASSERT_TRUE(ConnectPeer());
  const int mib = 1024 * 1024;
  ASSERT_TRUE(RoundTrip("cmd:big:" + std::to_string(mib), std::string(mib, 'x')));

  rec.Clear();
  // One byte above 16 MiB, that is 16777217 bytes, must end the connection instead of reaching the
  // callback.
  ASSERT_TRUE(client->SendMsg("cmd:big:" + std::to_string(16 * mib + 1)));
  // Requires the end report to be the newest event, so the count taken below already includes it.
  ASSERT_TRUE(rec.WaitFor([](const std::vector<Event>& ev) { return !ev.empty() && IsEndReport(ev.back()); }));
  const auto events = rec.Events();
  EXPECT_NE(events.back().error.find("Payload too big"), std::string::npos) << events.back().error;
  for (const auto& e : events) EXPECT_LT(e.message.size(), static_cast<std::size_t>(16 * mib));
  // The stream cannot be read in step any more: reported once, then silence.
  const std::size_t count = rec.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(rec.Count(), count);
}

TEST_F(PortLinkTest, QueueFullRefusesTheTextAndTheRestGoOutInOrder) {
  StartPeer();
  testing::internal::CaptureStdout();
  int accepted = 0;
  // Nothing is connected yet, so nothing drains the queue: exactly 1024 texts fit and the next one
  // is refused.
  for (int i = 0; i < 1024; ++i) accepted += client->SendMsg("m" + std::to_string(i)) ? 1 : 0;
  const bool overflow = client->SendMsg("one too many");
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(accepted, 1024);
  EXPECT_FALSE(overflow) << "a dropped text must not be reported as queued";
  EXPECT_NE(out.find("Buffer is full!"), std::string::npos);

  ASSERT_TRUE(ConnectPeer());
  // The acks arrive in sending order, so the last one means the list is complete. The longer limit
  // allows for 1024 answers.
  ASSERT_TRUE(rec.WaitForMessage("ack:m1023", 30000));
  std::vector<std::string> expected;
  for (int i = 0; i < 1024; ++i) expected.push_back("ack:m" + std::to_string(i));
  EXPECT_EQ(rec.Messages(), expected);
  // The queue has room again.
  EXPECT_TRUE(RoundTrip("after", "ack:after"));
}

TEST_F(PortLinkTest, OnePassSendsEveryQueuedTextInOrder) {
  StartPeer();
  const int texts = 300;
  for (int i = 0; i < texts; ++i) ASSERT_TRUE(client->SendMsg("quiet:" + std::to_string(i)));
  // Queued last, so the answer on this connection lists every number sent before it.
  ASSERT_TRUE(client->SendMsg("cmd:seen"));
  ASSERT_TRUE(ConnectPeer());
  // The server answers nothing before "cmd:seen", so every pass until then ends in a time-out:
  // one text per pass would need more than 300 of them.
  ASSERT_TRUE(rec.WaitFor(HasSeenAnswer, 15000));
  const auto events = rec.Events();
  // Each event before the answer stands for one worker pass, so the index of the first "seen:"
  // event is the number of passes.
  std::size_t passes = 0;
  while (passes < events.size() && events[passes].message.rfind("seen:", 0) != 0) ++passes;
  EXPECT_LT(passes, 100u) << "the queue was drained a text at a time";
  std::vector<int> expected;
  for (int i = 0; i < texts; ++i) expected.push_back(i);
  EXPECT_EQ(SeenNumbers(rec.Messages()), expected);
}

TEST_F(PortLinkTest, SendFailureMidBatchKeepsTheRestForTheNextConnection) {
  StartPeer();
  // The server resets the connection on its first text and reads no more; the large texts behind
  // it cannot all fit into the socket buffers, so a send in the same batch fails.
  const int texts = 240;
  // 30 MB through the python peer: on a loaded machine that takes far longer than one text.
  constexpr int kBulkWaitMs = 60000;
  // 240 texts of 128 KiB come to 30 MiB, far more than the socket buffers are expected to take.
  const std::string padding(128 * 1024, 'p');
  // First in the queue, so the reset happens while the large texts behind it are still being sent.
  ASSERT_TRUE(client->SendMsg("cmd:rst"));
  for (int i = 0; i < texts; ++i) ASSERT_TRUE(client->SendMsg("quiet:" + std::to_string(i) + ":" + padding));
  ASSERT_TRUE(ConnectPeer());
  ASSERT_TRUE(rec.WaitFor([](const std::vector<Event>& ev) { return !ev.empty() && IsEndReport(ev.back()); }, kBulkWaitMs));
  const std::size_t count = rec.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(rec.Count(), count) << "the end is reported once and nothing more is tried on the dead stream";

  ASSERT_TRUE(client->SendMsg("cmd:seen"));
  // Cleared after the old connection has fallen silent and before the new one starts, so only
  // events of the second connection are judged below.
  rec.Clear();
  ASSERT_TRUE(ConnectPeer());
  ASSERT_TRUE(rec.WaitFor(HasSeenAnswer, kBulkWaitMs));
  const std::vector<int> seen = SeenNumbers(rec.Messages());
  ASSERT_FALSE(seen.empty()) << "the texts behind the failed send were lost";
  // Text 0 must have left on the first connection; otherwise the failure would not lie in the
  // middle of the batch.
  EXPECT_GT(seen.front(), 0) << "the reset came before any large text was sent";
  // Where the send fails varies from run to run, so only an unbroken run is required: if the first
  // number is 37, then 38, 39 and so on must follow up to 239.
  for (std::size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], seen.front() + static_cast<int>(k));
  EXPECT_EQ(seen.back(), texts - 1);
  if (LoggerPresent()) {
    EXPECT_NE(LogText().find("Failed to send data by websocket"), std::string::npos) << LogText();
  }
}

TEST_F(PortLinkTest, ThrowingCallbackCostsOneRecordAndTheWorkerGoesOn) {
  StartPeer();
  // Lives only as long as the test body, while the client lives until TearDown, so the callback
  // has to be pointed back at rec before the end.
  Recorder local;
  auto record = local.Callback();
  // Records before it throws, so the calls that fail still appear in the list compared below.
  client->Config([record](std::string message, bool timedOut, std::string error) {
    record(message, timedOut, error);
    if (message == "boom-std") throw std::runtime_error("callback broke");
    // An int is not a std::exception, so this covers the case where there is no what() text to
    // log.
    if (message == "boom-other") throw 42;
  });
  ASSERT_TRUE(ConnectPeer());
  testing::internal::CaptureStdout();
  ASSERT_TRUE(client->SendMsg("cmd:echo:boom-std"));
  ASSERT_TRUE(client->SendMsg("cmd:echo:boom-other"));
  ASSERT_TRUE(client->SendMsg("after"));
  // Kept in a variable and asserted after the capture has been closed, since returning here would
  // leave stdout redirected.
  const bool answered = local.WaitForMessage("ack:after");
  // Stops the worker before the captured output is fetched, so nothing it prints can be missed.
  EXPECT_TRUE(client->DisConnnect());
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(answered);
  EXPECT_EQ(local.Messages(), (std::vector<std::string>{"boom-std", "boom-other", "ack:after"}));
  EXPECT_EQ(out, "") << "nothing but a record may come of a throwing callback";

  // The same object connects and works again.
  client->Config(rec.Callback());
  ASSERT_TRUE(ConnectPeer());
  EXPECT_TRUE(RoundTrip("again", "ack:again"));
  if (LoggerPresent()) {
    const std::string log = LogText();
    EXPECT_NE(log.find("failed: exception: callback broke"), std::string::npos) << log;
    EXPECT_NE(log.find("failed: exception: unknown exception"), std::string::npos) << log;
  }
}

TEST_F(PortLinkTest, ServerDropReportedOnceAndQueuedTextsWaitForTheNextConnection) {
  StartPeer();
  ASSERT_TRUE(ConnectPeer());
  ASSERT_TRUE(RoundTrip("before", "ack:before"));
  rec.Clear();
  ASSERT_TRUE(client->SendMsg("cmd:drop"));
  ASSERT_TRUE(rec.WaitFor([](const std::vector<Event>& ev) { return !ev.empty() && IsEndReport(ev.back()); }));
  // This snapshot gives the event count that must not grow while the client sits on the dead
  // connection.
  const auto atClose = rec.Events();
  EXPECT_EQ(atClose.back().error, kClosedText);

  // Texts queued now must neither be sent into the dead connection nor dropped.
  ASSERT_TRUE(client->SendMsg("after-1"));
  ASSERT_TRUE(client->SendMsg("after-2"));
  // Long enough for about twelve idle passes, so a worker still running would be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(rec.Count(), atClose.size()) << "the close is reported once and the worker does not spin";

  ASSERT_TRUE(ConnectPeer());
  ASSERT_TRUE(rec.WaitForMessage("ack:after-2"));
  auto messages = rec.Messages();
  // The recorder was not cleared before the reconnect, so only the last two messages are compared.
  EXPECT_EQ(std::vector<std::string>(messages.end() - 2, messages.end()),
            (std::vector<std::string>{"ack:after-1", "ack:after-2"}));
}

TEST_F(PortLinkTest, ServerCloseFrameIsHandedOverAndNothingMoreIsSent) {
  StartPeer();
  ASSERT_TRUE(ConnectPeer());
  rec.Clear();
  // A close status travels as two bytes, high byte first: 0x03 0xe8 is 3 * 256 + 232 = 1000.
  ASSERT_TRUE(client->SendMsg("cmd:close"));
  // The close frame's payload: status 1000.
  ASSERT_TRUE(rec.WaitForMessage(std::string("\x03\xe8", 2)));
  // Queued once the close frame has been seen; it must stay in the queue and go out on the next
  // connection.
  ASSERT_TRUE(client->SendMsg("late"));
  ASSERT_TRUE(rec.WaitFor([](const std::vector<Event>& ev) { return !ev.empty() && IsEndReport(ev.back()); }));
  const std::size_t count = rec.Count();
  int ends = 0;
  // Counts over all events since the clear, so a second end report would show up wherever it
  // stands.
  for (const auto& e : rec.Events()) ends += IsEndReport(e) ? 1 : 0;
  EXPECT_EQ(ends, 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(rec.Count(), count);

  ASSERT_TRUE(ConnectPeer());
  EXPECT_TRUE(rec.WaitForMessage("ack:late"));
}

TEST_F(PortLinkTest, ReconnectAndFailedConnectsWhileConnected) {
  StartPeer();
  ASSERT_TRUE(ConnectPeer());
  ASSERT_TRUE(RoundTrip("first", "ack:first"));

  // An empty address changes nothing: the connection carries on.
  EXPECT_FALSE(client->Connnect("", peer.Port(), "/", 5000));
  ASSERT_TRUE(RoundTrip("still", "ack:still"));

  // A second Connnect replaces the first connection.
  ASSERT_TRUE(ConnectPeer());
  int conns = -1;
  const auto start = Clock::now();
  // The server notices the end of the old connection in its own time, so the figure is polled
  // until it drops to 1. A lost answer gives -1 and simply leads to another try.
  while (MillisSince(start) < 3000 && (conns = ServerConnections()) != 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(conns, 1);

  // A failing Connnect closes the old connection first and leaves the object idle.
  EXPECT_FALSE(client->Connnect("127.0.0.1", testsupport::FreeLoopbackPort(), "/", 5000));
  const std::size_t count = rec.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(rec.Count(), count);
}

TEST_F(PortLinkTest, DisconnectStopsTheWorkerAndClosesTheConnection) {
  StartPeer();
  ASSERT_TRUE(ConnectPeer());
  ASSERT_TRUE(RoundTrip("hi", "ack:hi"));
  const auto start = Clock::now();
  EXPECT_TRUE(client->DisConnnect());
  EXPECT_LT(MillisSince(start), 1000);
  // Taken after DisConnnect has returned, so a later event would mean that the worker is still
  // running.
  const std::size_t count = rec.Count();
  ASSERT_TRUE(client->SendMsg("queued while idle"));
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(rec.Count(), count);
  // A second disconnect succeeds and must leave the queued text alone, which the ack after the
  // next connect confirms.
  EXPECT_TRUE(client->DisConnnect());

  // The server saw the first connection go: only the new one remains.
  ASSERT_TRUE(ConnectPeer());
  ASSERT_TRUE(rec.WaitForMessage("ack:queued while idle"));
  int conns = -1;
  const auto poll = Clock::now();
  while (MillisSince(poll) < 3000 && (conns = ServerConnections()) != 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(conns, 1);

  // Destroying a connected object stops the worker and closes the socket promptly.
  const auto destroyStart = Clock::now();
  // Destroys the client while it is connected. TearDown resets the loader again, which does
  // nothing on an empty pointer.
  m_loader.reset();
  client = nullptr;
  EXPECT_LT(MillisSince(destroyStart), 1000);
}

TEST_F(PortLinkTest, ConnectOrDisconnectFromTheCallbackDoesNotDeadlock) {
  StartPeer();
  // The exchange lets only the first "stop" make the calls, even if the message were delivered
  // again.
  std::atomic<bool> asked{false};
  std::atomic<int> connectResult{-1};
  Recorder local;
  auto record = local.Callback();
  const int port = peer.Port();
  // Runs on the worker's own thread, where waiting for the worker to finish would mean waiting for
  // itself. Connnect therefore has to fail at once instead of replacing the connection.
  client->Config([&, port](std::string message, bool timedOut, std::string error) {
    if (message == "stop" && !asked.exchange(true)) {
      connectResult = client->Connnect("127.0.0.1", port, "/", 5000) ? 1 : 0;
      client->DisConnnect();
    }
    // Recorded after the calls above, so once the test sees "stop", connectResult already holds
    // its final value.
    record(message, timedOut, error);
  });
  ASSERT_TRUE(ConnectPeer());
  ASSERT_TRUE(client->SendMsg("cmd:echo:stop"));
  ASSERT_TRUE(local.WaitForMessage("stop"));
  EXPECT_EQ(connectResult.load(), 0) << "the worker cannot replace itself";
  // The first pause lets the current pass finish, and the second one checks that no further pass
  // follows.
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  const std::size_t count = local.Count();
  std::this_thread::sleep_for(std::chrono::milliseconds(80));
  EXPECT_EQ(local.Count(), count) << "the worker stops after the pass";
  EXPECT_TRUE(client->DisConnnect());
  // Replaces the lambda, which refers to locals of this test, before they go out of scope.
  client->Config(rec.Callback());
  ASSERT_TRUE(ConnectPeer());
  EXPECT_TRUE(RoundTrip("again", "ack:again"));
}

TEST_F(PortLinkTest, RecordsGoIntoTheCallersFileUnderItsSuffix) {
  if (!LoggerPresent()) GTEST_SKIP() << "libLogKeep.dylib not built";
  SystemTool::ModuleLoader<SystemTool::IO::ILogger> logger(ModulePath("libLogKeep.dylib"));
  ASSERT_NE(logger.m_module, nullptr);
  const std::string dir = m_dir + "/host";
  logger.m_module->Init(dir, "SystemLog_Host.log", "PLUGINS/MEMOWEAVE", "NOTE", 10485760, 104857600, 1, false);
  // Same directory and file name as the logger set up above, so both write to one file; NOTE then
  // appears in the record's tag as CLIENT-NOTE.
  client->SetLogInfo(dir, "SystemLog_Host.log", "NOTE", false);
  // An empty text is the simplest way to make the client write a record without a server.
  EXPECT_FALSE(client->SendMsg(""));
  const std::string log = testsupport::ReadFile(dir + "/SystemLog_Host.log");
  EXPECT_NE(log.find("[E][MAC][CLIENT-NOTE][MsgClient.cpp]"), std::string::npos) << log;
  EXPECT_NE(log.find("Msg is empty!!"), std::string::npos) << log;
}

// ---- HTTP post ----

class PostMsgTest : public PortLinkTest {
 protected:
  void SetUp() override {
    // The base supplies the client and the recorder. Posts do not use the websocket peer, so
    // StartPeer is not called.
    PortLinkTest::SetUp();
    ASSERT_TRUE(server.Start());
  }
  void TearDown() override {
    server.Stop();
    PortLinkTest::TearDown();
  }
  standin::StandinServer server;
};

TEST_F(PostMsgTest, PostsTheBodyAndAppendsTheAnswerWhateverItsStatus) {
  server.Route("POST", "/notify", [](const standin::Request&) { return standin::Reply::Text(500, "secret-answer"); });
  // The explicit length keeps both NULs in the body, and the Content-Length of 5 checked below
  // depends on it.
  const std::string body("a\0b\0c", 5);
  // Filled beforehand to show that the answer is appended and does not replace what is there.
  std::string response = "kept:";
  testing::internal::CaptureStdout();
  // A complete answer counts as success even with status 500; the status goes only to the console
  // and the log.
  const bool ok = client->PostMsg(server.Url("/notify?a=1&b=two"), body, response);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(response, "kept:secret-answer");
  // The console gets the result line and the body's length, nothing else (the URL only goes to the log).
  const std::size_t resultEnd = out.find('\n');
  ASSERT_NE(resultEnd, std::string::npos) << out;
  EXPECT_EQ(out.rfind("result:500, reason:", 0), 0u) << out;
  // "secret-answer" has 13 characters, and only that number is printed, not the text.
  EXPECT_EQ(out.substr(resultEnd + 1), "recv : 13 bytes\n") << out;

  auto requests = server.RequestsTo("/notify");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].query, "a=1&b=two");
  EXPECT_EQ(requests[0].body, body);
  EXPECT_EQ(requests[0].Header("Content-Length"), "5");
  EXPECT_EQ(requests[0].Header("Content-Type"), "text/plain");
  EXPECT_FALSE(requests[0].Header("Host").empty());

  if (LoggerPresent()) {
    const std::string log = LogText();
    EXPECT_NE(log.find("Http client res code = [500]"), std::string::npos) << log;
    EXPECT_NE(log.find("Http client receive respond msg length = [13]"), std::string::npos) << log;
    EXPECT_EQ(log.find("secret-answer"), std::string::npos) << log;
  }
}

TEST_F(PostMsgTest, RefusedRequestsSendNothingAndLeaveTheResponse) {
  struct Case {
    std::string url;
    std::string body;
    std::string record;
  };
  // The https and ftp cases name the port of the running server, so a client that ignored the
  // scheme would leave a request there. The last case uses a port nobody listens on and fails
  // while sending.
  const std::vector<Case> cases = {
      {"", "x", "Http server url is empty!!"},
      {server.Url("/notify"), "", "Request body is empty!!"},
      {"https://127.0.0.1:" + std::to_string(server.Port()) + "/notify", "x", "Unsupported URL scheme [https]"},
      {"ftp://127.0.0.1:" + std::to_string(server.Port()) + "/notify", "x", "Unsupported URL scheme [ftp]"},
      {"http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/notify", "x",
       "Http client send data's error = ["},
  };
  for (const auto& c : cases) {
    std::string response = "unchanged";
    EXPECT_FALSE(client->PostMsg(c.url, c.body, response)) << c.url;
    EXPECT_EQ(response, "unchanged");
    // The log grows over all cases, but each expected text differs, so a match cannot come from an
    // earlier one.
    if (LoggerPresent()) {
      EXPECT_NE(LogText().find(c.record), std::string::npos) << c.record;
    }
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(PostMsgTest, WaitsSecondsNotMillisecondsAndDefaultsToTheRootPath) {
  server.Route("POST", "/", [](const standin::Request&) {
    standin::Reply reply = standin::Reply::Text(200, "slow but fine");
    // The delay is there to outlast a time limit whose seconds were taken for milliseconds.
    reply.faults.delayMs = 300;
    return reply;
  });
  std::string response;
  // The base URL has no path of its own, so the request must arrive at "/", where the route is
  // registered.
  EXPECT_TRUE(client->PostMsg(server.BaseUrl(), "ping", response));
  EXPECT_EQ(response, "slow but fine");
  ASSERT_EQ(server.RequestsTo("/").size(), 1u);
}

TEST_F(PostMsgTest, AnswerCutShortIsAFailure) {
  server.Route("POST", "/cut", [](const standin::Request&) {
    standin::Reply reply = standin::Reply::Text(200, std::string(1000, 'z'));
    // The connection closes after 100 bytes although the body has 1000, so the client must notice
    // that the rest is missing.
    reply.faults.closeAfterBytes = 100;
    return reply;
  });
  std::string response;
  // Unlike an error status, an answer that ends early makes PostMsg return false.
  EXPECT_FALSE(client->PostMsg(server.Url("/cut"), "x", response));
  if (LoggerPresent()) {
    EXPECT_NE(LogText().find("Incomplete response body"), std::string::npos) << LogText();
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
