// The bytes the module puts on the wire and what it hands back, compared with a recorded fixture:
// a raw loopback server keeps every request byte for byte (header order, case and spacing
// included, which a parsing server loses) and answers from a script. The exchanges run on one
// object in an order where state left behind by one request (a cookie, a body, a method, a range,
// an upload) would show in the next one.
// WIREFETCH_RECORD_FIXTURE=<file> writes the fixture instead of comparing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/ToolKit/WireFetch/Peers.h"
#include "tests/ToolKit/WireFetch/WireFetchFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

constexpr int kPollMs = 100;
constexpr int kIdleLimitMs = 30000;  // a client that says nothing this long is dropped

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A loopback HTTP/1.1 server that records raw requests and answers each with the reply the
// script gives for its request line. Keeps connections alive; numbers them in order of accept.
class RawRecorder {
 public:
  using Script = std::function<std::string(const std::string& requestLine, const std::string& raw)>;

  explicit RawRecorder(Script script) : m_script(std::move(script)) {}
  ~RawRecorder() { Stop(); }

  bool Start() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(m_listen, 8) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return false;
    m_port = ntohs(addr.sin_port);
    m_accepter = std::thread([this] { AcceptLoop(); });
    return true;
  }

  void Stop() {
    m_stop = true;
    if (m_accepter.joinable()) m_accepter.join();
    for (auto& t : m_connections)
      if (t.joinable()) t.join();
    m_connections.clear();
    if (m_listen >= 0) ::close(m_listen);
    m_listen = -1;
  }

  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
  unsigned short Port() const { return m_port; }

  struct Exchange {
    int connection;
    std::string request;
  };
  std::vector<Exchange> Exchanges() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_exchanges;
  }

 private:
  void AcceptLoop() {
    int number = 0;
    while (!m_stop) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, kPollMs) <= 0) continue;
      int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      m_connections.emplace_back([this, fd, n = ++number] { Serve(fd, n); });
    }
  }

  // Appends what arrives next; false when the peer went or stayed silent too long.
  bool ReadMore(int fd, std::string& buffer) {
    int idle = 0;
    while (!m_stop && idle < kIdleLimitMs) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, kPollMs) <= 0) {
        idle += kPollMs;
        continue;
      }
      char chunk[65536];
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }

  static std::size_t BodyLength(const std::string& head) {
    std::istringstream in(head);
    std::string line;
    while (std::getline(in, line)) {
      std::string l = Lower(line);
      if (l.rfind("content-length:", 0) == 0) return std::strtoull(l.c_str() + 15, nullptr, 10);
    }
    return 0;
  }

  void Serve(int fd, int connection) {
    std::string buffer;
    for (;;) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!ReadMore(fd, buffer)) return Close(fd);
      const std::string head = buffer.substr(0, end + 4);
      if (Lower(head).find("\r\nexpect: 100-continue") != std::string::npos) Send(fd, "HTTP/1.1 100 Continue\r\n\r\n");
      const std::size_t total = end + 4 + BodyLength(head);
      while (buffer.size() < total)
        if (!ReadMore(fd, buffer)) return Close(fd);
      const std::string raw = buffer.substr(0, total);
      buffer.erase(0, total);
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_exchanges.push_back({connection, raw});
      }
      Send(fd, m_script(raw.substr(0, raw.find("\r\n")), raw));
    }
  }

  static void Send(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }
  static void Close(int fd) { ::close(fd); }

  Script m_script;
  int m_listen = -1;
  unsigned short m_port = 0;
  std::atomic<bool> m_stop{false};
  std::thread m_accepter;
  std::vector<std::thread> m_connections;
  std::mutex m_mutex;
  std::vector<Exchange> m_exchanges;
};

std::string Answer(int status, const std::string& reason, const std::string& body,
                   const std::string& extra = std::string()) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nContent-Type: application/json\r\n" + extra + "\r\n" + body;
}

std::string Pattern(std::size_t size) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return s;
}

// The script: each path answers its own way; a ranged GET gets 206 with the asked bytes.
std::string Script(const std::string& line, const std::string& raw) {
  static const std::string resource = Pattern(300);
  if (line.rfind("GET /file", 0) == 0) {
    const std::string lower = Lower(raw);
    const auto at = lower.find("\r\nrange: bytes=");
    if (at == std::string::npos) return Answer(200, "OK", resource);
    const std::size_t first = std::strtoull(raw.c_str() + at + 15, nullptr, 10);
    std::size_t last = std::strtoull(raw.c_str() + raw.find('-', at + 15) + 1, nullptr, 10);
    if (last >= resource.size()) last = resource.size() - 1;
    return Answer(206, "Partial Content", resource.substr(first, last - first + 1),
                  "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                      std::to_string(resource.size()) + "\r\nx-yun-md5: 0123abcd\r\n");
  }
  if (line.rfind("PUT ", 0) == 0) return Answer(200, "OK", "{\"stored\":true}");
  if (line.rfind("POST ", 0) == 0) return Answer(200, "OK", "{\"posted\":1}");
  return Answer(200, "OK", "{\"line\":\"" + line.substr(0, line.rfind(' ')) + "\"}");
}

// The host's port changes from run to run; everything else stays as sent.
std::string Normalised(std::string raw, unsigned short port) {
  const std::string hostPort = "127.0.0.1:" + std::to_string(port);
  for (std::size_t at; (at = raw.find(hostPort)) != std::string::npos;) raw.replace(at, hostPort.size(), "HOST:PORT");
  return raw;
}

std::string Escaped(const std::string& raw) {
  std::string out;
  for (unsigned char c : raw) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

class WireBytesTest : public WireFetchTest {};

TEST_F(WireBytesTest, RequestsAndAnswersMatchTheRecordedExchanges) {
  RawRecorder recorder(&Script);
  ASSERT_TRUE(recorder.Start());
  const std::string dir = testsupport::MakeTempDir("wire-bytes");
  std::map<std::string, std::string> extra{{"x-yun-openid", "open-1"}, {"X-Trace", "7"}};
  m_curl->SetRequestHead(CONTENT_TYPE_JSON, CONTENT_CHARSET_UTF8, &extra);

  std::ostringstream got;  // what the module handed back, one line per call
  std::string r;
  // Called with the result of the operation: r is emptied for the next one.
  auto call = [&](const char* what, bool ok, const std::string& answer) {
    got << what << " ok=" << ok << " code=" << m_curl->GetResponseCode() << " answer=" << Escaped(answer) << "\n";
    r.clear();
  };
  std::map<std::string, std::string> query{{"b", "x y"}, {"a", "1&2"}};
  std::map<std::string, std::string> fields{{"name", "a b"}, {"id", "7"}};

  call("get", m_curl->Get(recorder.Url("/get"), r, "sid=abc", &query, nullptr), r);
  call("post", m_curl->Post(recorder.Url("/post"), std::string("{\"k\":\"v\"}"), r, "", nullptr), r);
  call("get-plain", m_curl->Get(recorder.Url("/plain"), r, "", nullptr, nullptr), r);
  call("delete", m_curl->CustomRequest(recorder.Url("/item/1"), "DELETE", "", r, "sid=abc", nullptr), r);
  call("get-after-delete", m_curl->Get(recorder.Url("/plain"), r, "", nullptr, nullptr), r);
  call("post-form", m_curl->Post(recorder.Url("/form"), r, "", &fields, nullptr), r);
  call("post-empty", m_curl->Post(recorder.Url("/post"), std::string(), r, "", nullptr), r);

  // A ranged download in two parts, then the whole resource by GET.
  const std::string ranged = dir + "/ranged.bin";
  for (const char* part : {"range-1", "range-2"}) {
    m_curl->SetPartSize(128);
    const bool ok = m_curl->DownloadFileExt(recorder.Url("/file"), ranged, nullptr);
    std::string md5;
    m_curl->GetContentValue("x-yun-md5", md5);
    call(part, ok, testsupport::ReadFile(ranged) + " md5=" + md5);
  }
  const std::string whole = dir + "/whole.bin";
  const bool byGet = m_curl->DownloadFileByGet(recorder.Url("/file"), whole, "sid=abc", &query, nullptr);
  call("by-get", byGet, testsupport::ReadFile(whole));

  // An upload part: the second 100 bytes of a 300-byte file.
  const std::string source = dir + "/source.bin";
  testsupport::WriteFile(source, Pattern(300).substr(0, 150) + std::string(150, 'Z'));
  stFileUploadInfo plan;
  plan.bPart = true;
  plan.llPartSize = 100;
  plan.nPartIndex = 1;
  ASSERT_TRUE(m_curl->CreateUploadInfo(source, &plan));
  call("put-part", m_curl->PutFile(recorder.Url("/part"), source, r, &plan, nullptr), r);
  std::free(plan.pSendBuf->pData);
  std::free(plan.pSendBuf);
  call("get-last", m_curl->Get(recorder.Url("/last"), r, "", &query, nullptr), r);
  recorder.Stop();

  std::ostringstream all;
  all << got.str();
  for (const auto& e : recorder.Exchanges())
    all << "--- connection " << e.connection << "\n" << Escaped(Normalised(e.request, recorder.Port())) << "\n";

  const std::string fixture = std::string(WIREFETCH_TEST_FIXTURES) + "/wire_exchanges.txt";
  if (const char* out = std::getenv("WIREFETCH_RECORD_FIXTURE")) {
    std::ofstream(out, std::ios::binary) << all.str();
    GTEST_SKIP() << "fixture written to " << out;
  }
  const std::string expected = testsupport::ReadFile(fixture);
  ASSERT_FALSE(expected.empty()) << fixture;
  // Line by line, so a difference names its exchange.
  std::istringstream a(all.str()), b(expected);
  std::string la, lb;
  int line = 0;
  while (true) {
    const bool ha = static_cast<bool>(std::getline(a, la));
    const bool hb = static_cast<bool>(std::getline(b, lb));
    ++line;
    if (!ha && !hb) break;
    ASSERT_EQ(la, lb) << "line " << line << " of " << fixture;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
