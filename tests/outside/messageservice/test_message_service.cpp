// The message service stand-in: client names, routing by name, the record, junk, commands both
// ways, dropping a client; and the program with its address file, record file and control routes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/StreamCopier.h>
#include <json/json.h>

#include "outside/messageservice/MessageService.h"
#include "tests/support/Loopback.h"
#include "tests/support/TestEnv.h"

using standin::MessageService;

namespace {
namespace OLMAR_UNITY_ID {

// The limit for waits that should succeed. They return as soon as the event happens, so only a
// failing run takes the full 30 seconds.
constexpr int kBoundMs = 30000;

// The constructor performs the upgrade handshake and throws if it fails. The WebSocket takes over
// the connection, so the local session may go out of scope. The service may register the name
// slightly later, which is why tests call WaitForClient before routing to it.
std::unique_ptr<Poco::Net::WebSocket> Client(unsigned short port, const std::string& path) {
  Poco::Net::HTTPClientSession session("127.0.0.1", port);
  Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, path, Poco::Net::HTTPMessage::HTTP_1_1);
  Poco::Net::HTTPResponse response;
  auto ws = std::make_unique<Poco::Net::WebSocket>(session, request, response);
  ws->setReceiveTimeout(Poco::Timespan(kBoundMs / 1000, 0));
  return ws;
}

void SendText(Poco::Net::WebSocket& ws, const std::string& text) {
  ws.sendFrame(text.data(), static_cast<int>(text.size()), Poco::Net::WebSocket::FRAME_TEXT);
}

// The next frame as JSON (null when it is not JSON or the link ended).
Json::Value ReadJson(Poco::Net::WebSocket& ws) {
  // receiveFrame grows this buffer to fit the payload, so it can start empty and no maximum size
  // has to be chosen.
  Poco::Buffer<char> buffer(0);
  int flags = 0;
  const int n = ws.receiveFrame(buffer, flags);
  Json::Value v;
  // Zero or less means a closed link or an empty frame. The null value returned makes the caller's
  // field checks fail instead of reading an empty buffer.
  if (n <= 0) return v;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  reader->parse(buffer.begin(), buffer.begin() + n, &v, &error);
  return v;
}

// Receiving should time out: nothing was routed here.
bool Silent(Poco::Net::WebSocket& ws, int ms) {
  // Timespan takes seconds and microseconds, so 100 ms becomes 100000. A frame that does arrive in
  // that time is consumed and cannot be read again.
  ws.setReceiveTimeout(Poco::Timespan(0, ms * 1000));
  try {
    Poco::Buffer<char> buffer(0);
    int flags = 0;
    ws.receiveFrame(buffer, flags);
    return false;
  } catch (const Poco::TimeoutException&) {
    // The long limit comes back so that later reads on this socket are not cut short.
    ws.setReceiveTimeout(Poco::Timespan(kBoundMs / 1000, 0));
    return true;
  }
}

TEST(MessageServiceNames, FirstPathSegmentDashHashId) {
  struct Case {
    const char* path;
    const char* query;
    const char* name;
  };
  const Case cases[] = {
      {"/progressBar3", "hashId=h", "progressBar3-h"},
      {"/suitesc", "hashId=suitesc", "suitesc-suitesc"},
      {"/a/b/c", "x=1&hashId=%41b", "a-Ab"},
      {"/lonely", "", "lonely-"},
      {"/", "hashId=7", "-7"},
  };
  // For "/a/b/c" with "x=1&hashId=%41b", the first segment gives "a" and the decoded hashId gives
  // "Ab", hence "a-Ab". The dash stays even when either side is empty, as in "lonely-" and "-7".
  for (const Case& c : cases) EXPECT_EQ(MessageService::ClientName(c.path, c.query), c.name) << c.path << "?" << c.query;
}

// Each test gets a service of its own, so client names and recorded frames do not carry over
// between tests.
class MessageServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_service.Start()); }
  MessageService m_service;
};

TEST_F(MessageServiceTest, RoutesSendAndForwardByNameAndRecordsEveryFrameWithItsSender) {
  auto a = Client(m_service.Port(), "/progressBar3?hashId=a");
  auto b = Client(m_service.Port(), "/progressBar3?hashId=b");
  auto c = Client(m_service.Port(), "/other?hashId=c");
  // The handshake can finish on the client's side before the service knows the name, and a frame
  // sent to a name not yet known would reach nobody.
  ASSERT_TRUE(m_service.WaitForClient("progressBar3-a", kBoundMs));
  ASSERT_TRUE(m_service.WaitForClient("progressBar3-b", kBoundMs));
  ASSERT_TRUE(m_service.WaitForClient("other-c", kBoundMs));

  SendText(*a, R"({"op":"send","name":"progressBar3-b","data":"hi"})");
  Json::Value got = ReadJson(*b);
  EXPECT_EQ(got["op"], "message");
  EXPECT_EQ(got["name"], "progressBar3-b");
  EXPECT_EQ(got["data"], "hi");

  // A target that is not there costs nothing; the others still get theirs.
  SendText(*a, R"({"op":"forward","source":"progressBar3-a","targets":["other-c","nobody","progressBar3-b"],"data":"d"})");
  // Each client has its own socket, so reading b before c says nothing about the order of
  // delivery.
  for (Poco::Net::WebSocket* ws : {b.get(), c.get()}) {
    got = ReadJson(*ws);
    EXPECT_EQ(got["op"], "forward");
    EXPECT_EQ(got["source"], "progressBar3-a");
    EXPECT_EQ(got["data"], "d");
  }
  // Junk is recorded as it came, and ignored.
  SendText(*c, "not json {");
  // This goes out on the same socket right after the junk, so its arrival at a shows that the junk
  // neither closed the link nor stalled it.
  SendText(*c, R"({"op":"send","name":"progressBar3-a","data":"after junk"})");
  EXPECT_EQ(ReadJson(*a)["data"], "after junk");
  // a gets nothing more: no error for the junk and no echo of its own frames.
  EXPECT_TRUE(Silent(*a, 100));

  // Two frames from a and two from c, the junk among them. The wait is needed because recording
  // happens on the service's side.
  ASSERT_TRUE(m_service.WaitForFrames(4, kBoundMs));
  const auto frames = m_service.Frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].sender, "progressBar3-a");
  EXPECT_EQ(frames[0].text, R"({"op":"send","name":"progressBar3-b","data":"hi"})");
  // Index 2 is the junk because both deliveries of a's forward were read before c sent anything.
  EXPECT_EQ(frames[2].sender, "other-c");
  EXPECT_EQ(frames[2].text, "not json {");
  EXPECT_EQ(m_service.FramesFrom("progressBar3-a").size(), 2u);
}

TEST_F(MessageServiceTest, CommandsBothWaysAndInjection) {
  auto a = Client(m_service.Port(), "/progressBar3?hashId=a");
  ASSERT_TRUE(m_service.WaitForClient("progressBar3-a", kBoundMs));
  // From the client: answered only when a reply is set for the name, with the command's id.
  m_service.SetCommandReply("state", "ready");
  SendText(*a, R"({"op":"command","id":7,"name":"unknown","data":""})");
  SendText(*a, R"({"op":"command","id":8,"name":"state","data":"x"})");
  // The first frame to come back has id 8, which also shows that the unknown command with id 7
  // went unanswered.
  Json::Value got = ReadJson(*a);
  EXPECT_EQ(got["op"], "reply");
  EXPECT_EQ(got["id"], 8);
  EXPECT_EQ(got["data"], "ready");

  // To the client: the service waits for the reply of the same id.
  std::string reply;
  // Command blocks until the reply arrives, so the client's side has to answer from a second
  // thread. The main thread leaves the socket alone until the join.
  std::thread answer([&] {
    Json::Value cmd = ReadJson(*a);
    EXPECT_EQ(cmd["op"], "command");
    EXPECT_EQ(cmd["name"], "ping");
    // The id is copied from the command, since the service matches a reply to its command by id.
    SendText(*a, R"({"op":"reply","id":)" + std::to_string(cmd["id"].asInt64()) + R"(,"data":"pong"})");
  });
  EXPECT_TRUE(m_service.Command("progressBar3-a", "ping", "", kBoundMs, &reply));
  answer.join();
  EXPECT_EQ(reply, "pong");
  // Nobody reads the socket now, so the call gives up after 100 ms. The command was still sent and
  // waits in the socket, ahead of the message injected below.
  EXPECT_FALSE(m_service.Command("progressBar3-a", "ping", "", 100, &reply));  // no answer this time
  EXPECT_FALSE(m_service.Command("nobody", "ping", "", 100, &reply));

  EXPECT_TRUE(m_service.InjectMessage("progressBar3-a", "openScreenCapture", "{\"x\":1}"));
  got = ReadJson(*a);
  // The unanswered command came first.
  EXPECT_EQ(got["op"], "command");
  got = ReadJson(*a);
  EXPECT_EQ(got["op"], "message");
  EXPECT_EQ(got["name"], "openScreenCapture");
  EXPECT_EQ(got["data"], "{\"x\":1}");
  EXPECT_TRUE(m_service.InjectForward("progressBar3-a", "src", "é"));
  got = ReadJson(*a);
  EXPECT_EQ(got["source"], "src");
  EXPECT_EQ(got["data"], "é");
  EXPECT_FALSE(m_service.InjectMessage("nobody", "n", "d"));
}

TEST_F(MessageServiceTest, DropEndsOneClientAndANewerClientTakesTheName) {
  auto first = Client(m_service.Port(), "/p?hashId=1");
  ASSERT_TRUE(m_service.WaitForClient("p-1", kBoundMs));
  // A second client that must outlive the drop of the first.
  auto other = Client(m_service.Port(), "/q?hashId=2");
  ASSERT_TRUE(m_service.WaitForClient("q-2", kBoundMs));
  EXPECT_TRUE(m_service.Drop("p-1"));
  ASSERT_TRUE(m_service.WaitClientGone("p-1", kBoundMs));
  Poco::Buffer<char> buffer(0);
  int flags = 0;
  // Starts at -1 so that 0 can come only from the read or from the handler. A dropped link may
  // show as an empty read or as an exception, and both count as ended.
  int n = -1;
  try {
    n = first->receiveFrame(buffer, flags);
  } catch (const Poco::Exception&) {
    n = 0;
  }
  EXPECT_EQ(n, 0);
  // Returns false because the name is already gone, which the WaitClientGone above makes certain.
  EXPECT_FALSE(m_service.Drop("p-1"));
  EXPECT_TRUE(m_service.InjectMessage("q-2", "still", "here"));
  EXPECT_EQ(ReadJson(*other)["name"], "still");

  auto older = Client(m_service.Port(), "/r?hashId=3");
  ASSERT_TRUE(m_service.WaitForClient("r-3", kBoundMs));
  // WaitForClient cannot help here, since the older client already holds the name r-3. The loop
  // below probes until a message reaches the newer one.
  auto newer = Client(m_service.Port(), "/r?hashId=3");
  // The newer one takes the name once the service has seen it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  bool reachedNewer = false;
  while (!reachedNewer && std::chrono::steady_clock::now() < deadline) {
    m_service.InjectMessage("r-3", "who", "");
    // Probes sent before the switch go to the older client, so a silent 50 ms only means trying
    // again.
    reachedNewer = !Silent(*newer, 50);
  }
  EXPECT_TRUE(reachedNewer);
}

TEST(MessageServiceStop, TellsEachClientItIsGoingAway) {
  MessageService service;
  ASSERT_TRUE(service.Start());
  auto ws = Client(service.Port(), "/p?hashId=1");
  ASSERT_TRUE(service.WaitForClient("p-1", kBoundMs));
  service.Stop();
  Poco::Buffer<char> buffer(0);
  int flags = 0;
  const int n = ws->receiveFrame(buffer, flags);
  // The flags also carry the final-fragment bit, so the opcode is masked out before it is
  // compared.
  EXPECT_EQ(flags & Poco::Net::WebSocket::FRAME_OP_BITMASK, Poco::Net::WebSocket::FRAME_OP_CLOSE);
  // Fatal, because the next line reads both bytes.
  ASSERT_EQ(n, 2);
  // A close frame carries its code as two bytes, high byte first: 0x03 and 0xE9 give 3 * 256 + 233
  // = 1001, the WebSocket code for going away.
  EXPECT_EQ((static_cast<unsigned char>(buffer[0]) << 8) | static_cast<unsigned char>(buffer[1]), 1001);
}

// The program, driven as a person would: address file, record file, control routes.
TEST(MessageServiceProgram, AddressFileRecordFileAndControlRoutes) {
  const std::string dir = testsupport::MakeTempDir();
  const std::string address = dir + "/address";
  const std::string record = dir + "/record.jsonl";
  pid_t pid = -1;
  const int out = testsupport::SpawnReadingOutput(
      {testsupport::BinDir() + "standin-message-service", "--address-file", address, "--record", record}, pid);
  ASSERT_GE(out, 0);
  // Waiting for this line first means the program is listening before its address file is read.
  const std::string started = testsupport::ReadUntilLine(out, {"listening on"}, kBoundMs);
  ASSERT_TRUE(testsupport::Has(started, "listening on ws://127.0.0.1:")) << started;
  std::string url = testsupport::ReadFile(address);
  ASSERT_EQ(url.rfind("ws://127.0.0.1:", 0), 0u) << url;
  const unsigned short port = static_cast<unsigned short>(std::stoi(url.substr(url.rfind(':') + 1)));

  // GET for the listing, POST for the rest.
  auto post = [&](const std::string& target, const std::string& body, std::string& answer) {
    Poco::Net::HTTPClientSession session("127.0.0.1", port);
    Poco::Net::HTTPRequest request(target == "/clients" ? Poco::Net::HTTPRequest::HTTP_GET
                                                        : Poco::Net::HTTPRequest::HTTP_POST,
                                   target, Poco::Net::HTTPMessage::HTTP_1_1);
    // Set even for an empty body, so the server knows where the request ends.
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    // copyToString appends, so text from an earlier call has to be removed first.
    answer.clear();
    Poco::StreamCopier::copyToString(session.receiveResponse(response), answer);
    return static_cast<int>(response.getStatus());
  };

  {
    auto ws = Client(port, "/progressBar3?hashId=h1");
    std::string answer;
    // The client is there once the program names it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    // Ends on the deadline, on a status other than 200 or on the expected list. The check after
    // the loop then shows the last answer if the name never came.
    while (std::chrono::steady_clock::now() < deadline && post("/clients", "", answer) == 200 &&
           answer != "[\"progressBar3-h1\"]") {
      std::this_thread::yield();
    }
    EXPECT_EQ(answer, "[\"progressBar3-h1\"]");
    EXPECT_EQ(post("/message?client=progressBar3-h1&name=hello", "the data", answer), 200);
    Json::Value got = ReadJson(*ws);
    EXPECT_EQ(got["name"], "hello");
    EXPECT_EQ(got["data"], "the data");
    EXPECT_EQ(post("/message?client=nobody&name=hello", "x", answer), 404);
    SendText(*ws, R"({"op":"send","name":"x","data":"recorded"})");
    // Waiting for the frame's line makes sure the frame was handled before the client is dropped.
    // The output was not read since startup, so this text also holds the earlier "connected" line.
    const std::string lines = testsupport::ReadUntilLine(out, {"frame from progressBar3-h1"}, kBoundMs);
    EXPECT_TRUE(testsupport::Has(lines, "connected progressBar3-h1")) << lines;
    EXPECT_EQ(post("/drop?client=progressBar3-h1", "", answer), 200);
    const std::string gone = testsupport::ReadUntilLine(out, {"gone progressBar3-h1"}, kBoundMs);
    EXPECT_TRUE(testsupport::Has(gone, "gone progressBar3-h1")) << gone;
  }
  // The record has one JSON object per line, with the frame kept as a string, which is why its
  // quotes are escaped. It is read while the program still runs, so the line must be in the file
  // before shutdown.
  EXPECT_EQ(testsupport::ReadFile(record),
            "{\"frame\":\"{\\\"op\\\":\\\"send\\\",\\\"name\\\":\\\"x\\\",\\\"data\\\":"
            "\\\"recorded\\\"}\",\"sender\":\"progressBar3-h1\"}\n");
  ::kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // SIGTERM has to lead to an ordinary exit with code 0. A process ended by the signal itself
  // would fail WIFEXITED.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(out);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
