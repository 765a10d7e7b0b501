// Kept-alive connections of libWireFetch: calls to a host already reached reuse a live connection,
// whatever the object or the kind of call, a connection the server dropped is replaced without a
// failed call, and unloading the module closes what it keeps.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/ToolKit/WireFetch/Peers.h"
#include "tests/ToolKit/WireFetch/WireFetchFixture.h"

using standin::Faults;
using standin::Reply;
using standin::Request;

namespace {
namespace OLMAR_UNITY_ID {

Reply Ok(const Request&) { return Reply::Json(200, "{\"ok\":true}"); }

// A further object of the loaded module, made and ended through its exports.
ILibCurl* CreateModuleOf(SystemTool::ModuleLoader<ILibCurl>& loader) {
  auto create = reinterpret_cast<ILibCurl* (*)()>(loader.m_dllLoader->GetSymbol("CreateModule"));
  return create ? create() : nullptr;
}

void DestroyModuleOf(SystemTool::ModuleLoader<ILibCurl>& loader, ILibCurl* object) {
  auto destroy = reinterpret_cast<void (*)(ILibCurl*)>(loader.m_dllLoader->GetSymbol("DestoryModule"));
  if (destroy) destroy(object);
}

std::set<std::string> Peers(const std::vector<Request>& requests) {
  std::set<std::string> peers;
  for (const auto& r : requests) peers.insert(r.peer);
  return peers;
}

// Open sockets of this process, client and server ends alike.
// TCP sockets only: a transfer object also keeps libcurl's local wake-up socket pair.
int OpenSockets() {
  std::set<std::string> tcp;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string field, inode;
      for (int i = 0; i < 10 && fields >> field; ++i) inode = field;  // the tenth column
      tcp.insert(inode);
    }
  }
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return -1;
  while (dirent* entry = ::readdir(dir)) {
    char target[256] = {};
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    const std::string text(target, n > 0 ? static_cast<std::size_t>(n) : 0);
    // "socket:[inode]"
    if (text.rfind("socket:[", 0) == 0 && tcp.count(text.substr(8, text.size() - 9))) ++count;
  }
  ::closedir(dir);
  return count;
}

// Polls until the number of open sockets is want; the last count seen.
int WaitForSockets(int want, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int now = OpenSockets();
  while (now != want && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = OpenSockets();
  }
  return now;
}


class ConnectionTest : public WireFetchTest {
 protected:
  void SetUp() override {
    WireFetchTest::SetUp();
    if (HasFatalFailure()) return;
    m_server.Route("*", "/api", Ok);
    m_server.Route("PUT", "/put", [](const Request& r) {
      return Reply::Json(200, "{\"size\":" + std::to_string(r.body.size()) + "}");
    });
    m_dir = testsupport::MakeTempDir("conn");
    m_www = m_dir + "/www";
    ::mkdir(m_www.c_str(), 0700);
    wirefetchtest::WritePatternFile(m_www + "/file.bin", 200000);
    m_server.ServeFolder("/files/", m_www);
  }
  std::string m_dir, m_www;
};

TEST_F(ConnectionTest, SeriesOfCallsOfEveryKindToOneHostUsesOneConnection) {
  const std::string api = m_server.Url("/api");
  const std::string file = m_server.Url("/files/file.bin");
  std::string response;
  std::map<std::string, std::string> fields{{"a", "1"}};
  std::map<std::string, std::string> query{{"id", "7"}, {"pos", "0"}};
  std::string upload = m_dir + "/up.bin";
  wirefetchtest::WritePatternFile(upload, 70000);
  stFileUploadInfo plan;
  ASSERT_TRUE(m_curl->CreateUploadInfo(upload, &plan));
  m_curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, nullptr);

  // A second object of the same module shares the process's connections.
  ILibCurl* other = CreateModuleOf(*m_loader);
  ASSERT_NE(other, nullptr);
  struct Call {
    const char* name;
    std::function<bool()> run;
  } calls[] = {
      {"Get", [&] { return m_curl->Get(api, response, "", &query, nullptr); }},
      {"Post body", [&] { return m_curl->Post(api, std::string("{\"x\":1}"), response, "", nullptr); }},
      {"Post fields", [&] { return m_curl->Post(api, response, "", &fields, nullptr); }},
      {"CustomRequest", [&] { return m_curl->CustomRequest(api, "DELETE", "", response, "", nullptr); }},
      {"DownloadFileByGet", [&] { return m_curl->DownloadFileByGet(file, m_dir + "/a.bin", "", &query, nullptr); }},
      {"DownloadFile", [&] { return m_curl->DownloadFile(file, m_dir + "/b.bin"); }},
      {"PutFile", [&] { return m_curl->PutFile(m_server.Url("/put"), upload, response, &plan); }},
      {"other object Get", [&] { return other->Get(api, response, "", nullptr, nullptr); }},
      {"other object download", [&] { return other->DownloadFileByGet(file, m_dir + "/c.bin", "", nullptr, nullptr); }},
      {"Get again", [&] { return m_curl->Get(api, response, "", nullptr, nullptr); }},
  };
  for (const auto& call : calls) EXPECT_TRUE(call.run()) << call.name;
  DestroyModuleOf(*m_loader, other);
  std::free(plan.pSendBuf->pData);
  std::free(plan.pSendBuf);

  auto requests = m_server.Requests();
  ASSERT_EQ(requests.size(), std::size(calls));
  EXPECT_EQ(Peers(requests).size(), 1u) << "each call opened its own connection";
  EXPECT_EQ(testsupport::ReadFile(m_dir + "/a.bin"), testsupport::ReadFile(m_www + "/file.bin"));
  EXPECT_EQ(testsupport::ReadFile(m_dir + "/c.bin"), testsupport::ReadFile(m_www + "/file.bin"));
  EXPECT_EQ(ErrorCode(), 0);
}

TEST_F(ConnectionTest, ConnectionTheServerDropsIsReplacedWithoutAFailedCall) {
  const std::string api = m_server.Url("/api");
  const std::string file = m_server.Url("/files/file.bin");
  std::string response;
  struct Case {
    const char* name;
    std::string path;
    std::function<bool()> run;
  } cases[] = {
      {"Get", "/api", [&] { return m_curl->Get(api, response, "", nullptr, nullptr); }},
      {"Post body", "/api", [&] { return m_curl->Post(api, std::string("{\"x\":1}"), response, "", nullptr); }},
      {"DownloadFileByGet", "/files/file.bin",
       [&] { return m_curl->DownloadFileByGet(file, m_dir + "/d.bin", "", nullptr, nullptr); }},
  };
  for (const auto& c : cases) {
    m_server.ClearRequests();
    ASSERT_TRUE(m_curl->Get(api, response, "", nullptr, nullptr)) << c.name;
    // The kept connection is closed by the server when the next request arrives on it.
    Faults drop;
    drop.dropConnection = true;
    m_server.SetFaults(c.path, drop, 1);
    response.clear();
    EXPECT_TRUE(c.run()) << c.name;
    EXPECT_EQ(m_curl->GetResponseCode(), 200) << c.name;
    auto requests = m_server.Requests();
    ASSERT_EQ(requests.size(), 3u) << c.name;
    EXPECT_EQ(requests[0].peer, requests[1].peer) << c.name << ": the kept connection was not tried";
    EXPECT_NE(requests[1].peer, requests[2].peer) << c.name << ": the retry went out on the dropped connection";
    EXPECT_EQ(requests[1].body, requests[2].body) << c.name;
  }
  EXPECT_EQ(testsupport::ReadFile(m_dir + "/d.bin"), testsupport::ReadFile(m_www + "/file.bin"));
  EXPECT_EQ(ErrorCode(), 0);

  // A server dropping a fresh connection is a failure, not retried for ever.
  Faults drop;
  drop.dropConnection = true;
  m_server.SetFaults("/api", drop);
  EXPECT_FALSE(m_curl->Get(api, response, "", nullptr, nullptr));
  EXPECT_EQ(ErrorCode(), CURLE_GOT_NOTHING);
}

TEST_F(ConnectionTest, ServerRestartedBetweenCallsIsReachedOnANewConnection) {
  const std::string api = m_server.Url("/api");
  std::string response;
  ASSERT_TRUE(m_curl->Get(api, response, "", nullptr, nullptr));
  const unsigned short port = m_server.Port();
  m_server.Stop();
  ASSERT_TRUE(m_server.Start(port));
  m_server.Route("*", "/api", Ok);
  EXPECT_TRUE(m_curl->Post(api, std::string("{}"), response, "", nullptr));
  EXPECT_EQ(ErrorCode(), 0);
}

// libcurl does not support one connection used by concurrent threads (a shared cache of them
// corrupted the heap under load): each thread keeps its own connections.
TEST_F(ConnectionTest, ThreadsWithTheirOwnObjectsNeverShareAConnection) {
  constexpr int kThreads = 4;
  constexpr int kCallsEach = 40;
  const std::string api = m_server.Url("/api");
  const std::string file = m_server.Url("/files/file.bin");
  std::vector<ILibCurl*> objects;
  for (int i = 0; i < kThreads; ++i) objects.push_back(CreateModuleOf(*m_loader));
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      std::string response;
      std::string target = m_dir + "/t" + std::to_string(i) + ".bin";
      // Every request names its thread.
      std::map<std::string, std::string> query{{"thread", std::to_string(i)}};
      for (int n = 0; n < kCallsEach; ++n) {
        bool ok = n % 4 == 3 ? objects[i]->DownloadFileByGet(file, target, "", &query, nullptr)
                             : objects[i]->Get(api, response, "", &query, nullptr);
        if (!ok) ++failed;
      }
    });
  for (auto& t : threads) t.join();
  for (ILibCurl* o : objects) DestroyModuleOf(*m_loader, o);
  EXPECT_EQ(failed.load(), 0);
  auto requests = m_server.Requests();
  EXPECT_EQ(requests.size(), static_cast<std::size_t>(kThreads * kCallsEach));
  // Never more connections than calls running at once, give or take a few the cache let go.
  EXPECT_LE(Peers(requests).size(), static_cast<std::size_t>(kThreads * 4));
  std::map<std::string, std::set<std::string>> threadsOfPeer;
  for (const auto& r : requests) threadsOfPeer[r.peer].insert(r.QueryValue("thread"));
  for (const auto& peer : threadsOfPeer) EXPECT_EQ(peer.second.size(), 1u) << "connection " << peer.first;
}

// An object keeps its handle from call to call: handed from a thread that then ends to another,
// it lets the ended thread's connection close with the thread; used by two threads at once (which
// its callers should not do), the second runs on a handle of its own instead of sharing one.
TEST_F(ConnectionTest, KeptHandleOutlivesItsThreadAndIsNeverUsedTwiceAtOnce) {
  const std::string api = m_server.Url("/api");
  const int before = OpenSockets();
  std::thread first([&] {
    std::string response;
    EXPECT_TRUE(m_curl->Get(api, response, "", nullptr, nullptr));
  });
  first.join();
  EXPECT_EQ(WaitForSockets(before, 5000), before) << "the ended thread's connection is still open";
  std::string response;
  EXPECT_TRUE(m_curl->Get(api, response, "", nullptr, nullptr));
  EXPECT_TRUE(m_curl->Get(api, response, "", nullptr, nullptr));
  auto requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[0].peer, requests[1].peer);
  EXPECT_EQ(requests[1].peer, requests[2].peer);

#if !defined(__SANITIZE_THREAD__)
  // The object's own settings (part size, last code) are not made for two threads at once, so
  // the thread build would report them; what this shows is the handle, never shared.
  constexpr int kCallsEach = 60;
  std::atomic<int> failed{0};
  auto calls = [&] {
    std::string answer;
    for (int n = 0; n < kCallsEach; ++n)
      if (!m_curl->Get(api, answer, "", nullptr, nullptr) || answer.empty()) ++failed;
  };
  std::thread a(calls), b(calls);
  a.join();
  b.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(m_server.Requests().size(), 3u + 2 * kCallsEach);
#endif
}

TEST_F(ConnectionTest, UnloadingTheModuleClosesItsKeptConnections) {
  const int before = OpenSockets();
  std::string response;
  ASSERT_TRUE(m_curl->Get(m_server.Url("/api"), response, "", nullptr, nullptr));
  ASSERT_TRUE(m_curl->Get(m_server.Url("/api"), response, "", nullptr, nullptr));
  // Both ends of the kept connection are open: this process is client and server.
  EXPECT_EQ(WaitForSockets(before + 2, 5000), before + 2);
  m_curl = nullptr;
  m_loader.reset();
  // The server closes its end once the client end is closed.
  EXPECT_EQ(WaitForSockets(before, 5000), before);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
