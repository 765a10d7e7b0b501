// Many at once: 20 WebSocket clients and 100 concurrent POSTs on one server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include "tests/ToolKit/PortHub/PortHubFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using porthubtest::Received;

const int kClients = 20;
const int kPosts = 100;
const int kTexts = 50;

// One POST on a new connection; the reply body, or empty on failure.
std::string Post(int port, const std::string& body) {
  try {
    Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
    session.setTimeout(Poco::Timespan(20, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    // The length has to be set before sendRequest, which writes the headers; the body then goes
    // into the stream it returns.
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::string reply;
    Poco::StreamCopier::copyToString(session.receiveResponse(response), reply);
    return response.getStatus() == Poco::Net::HTTPResponse::HTTP_OK ? reply : std::string();
  } catch (...) {
    // Post runs on plain std::threads, where an exception that escapes would end the whole test
    // program. The empty string counts as unanswered instead.
    return std::string();
  }
}

class LoadTest : public porthubtest::PortHubTest {};

TEST_F(LoadTest, TwentyClientsAndAHundredPostsAtOnce) {
  RequirePython();
  // A failed or skipped requirement returns from RequirePython alone, so the test has to leave by
  // itself.
  if (HasFatalFailure() || IsSkipped()) return;
  ServerParam param;
  // That is 130 threads, one for each of the 20 clients and 100 POSTs with ten to spare, and a
  // queue of 200.
  param.maxThreads = kClients + kPosts + 10;
  param.maxQueued = 2 * kPosts;
  StartServer(param);
  listener.SetReply("ok");

  std::vector<std::unique_ptr<porthubtest::Child>> clients;
  for (int i = 0; i < kClients; ++i)
    clients.push_back(Client({"send:hello " + std::to_string(i), "recv:" + std::to_string(kTexts)}, false));
  // A text sent before a client registers is not queued for it, so all 20 hellos must be in before
  // the first broadcast.
  ASSERT_TRUE(listener.WaitForCount(kClients, 60000));

  std::atomic<int> answered{0};
  std::vector<std::thread> posters;
  // The index is captured by value because the loop changes it while the threads run; the rest is
  // shared by reference, which the join below makes possible.
  for (int i = 0; i < kPosts; ++i)
    posters.emplace_back([&, i] {
      if (Post(port, "post " + std::to_string(i)) == "ok") ++answered;
    });
  // The broadcasts start without waiting for the POSTs, so both kinds of traffic can overlap.
  for (int i = 0; i < kTexts; ++i) server->SendMsg("text " + std::to_string(i));
  for (auto& t : posters) t.join();
  EXPECT_EQ(answered.load(), kPosts);

  std::vector<std::string> expected;
  for (int i = 0; i < kTexts; ++i) expected.push_back("text " + std::to_string(i));
  for (auto& c : clients) {
    c->ReadUntil({"DONE"}, 60000);
    EXPECT_EQ(Received(c->Text()), expected) << c->Text().substr(0, 300);
  }
  // The listener saw every hello and every POST exactly once.
  auto texts = listener.Texts();
  // Sorting puts equal texts side by side for adjacent_find and is also what binary_search needs.
  // With 120 distinct texts and all 100 POSTs among them, the other 20 are the hellos.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end());
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kClients + kPosts));
  for (int i = 0; i < kPosts; ++i)
    EXPECT_TRUE(std::binary_search(texts.begin(), texts.end(), "post " + std::to_string(i))) << i;
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
