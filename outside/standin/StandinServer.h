#pragma once
// A scripted HTTP(S) server on 127.0.0.1 for tests: routes answered by handlers, static files
// with HEAD and byte ranges, fault knobs per route, and a record of every request.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace standin {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct Request {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the text after "?", undecoded
  HeaderList headers;
  std::string body;
  std::string peer;  // the client's address and port: requests of one connection share it

  // Value of the first header with this name (case-insensitive), or empty.
  std::string Header(const std::string& name) const;
  bool HasHeader(const std::string& name) const;
  // Value of one query parameter, percent-decoded, or empty.
  std::string QueryValue(const std::string& key) const;
};

// What can go wrong with an answer. Defaults: nothing.
struct Faults {
  int status = 0;                  // answer with this code instead
  int delayMs = 0;                 // wait before answering
  long long closeAfterBytes = -1;  // send the full length header, then close after N body bytes
  bool malformedBody = false;      // send a broken body (cut in half, junk appended)
  std::size_t trickleBytes = 0;    // send the body in pieces of this size ...
  int trickleIntervalMs = 0;       // ... this far apart
  bool dropConnection = false;     // read the request, then close the connection without an answer
};

// An answer of a handler.
struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";
  HeaderList headers;
  Faults faults;
  // When set, the body instead of `body`: bytes shared with their owner, sent without a copy.
  std::shared_ptr<const std::string> sharedBody;
  // When set, the body is this region of a file, streamed from disk instead of `body`.
  std::string bodyFile;
  long long bodyOffset = 0;
  long long bodyLength = 0;

  static Reply Text(int status, const std::string& body);
  static Reply Json(int status, const std::string& body);
  // The file at path (or the region of it that the request's "Range" header asks for: 206, or
  // 416 when it lies outside), streamed as ServeFolder streams; 404 when it cannot be read.
  static Reply FileRegion(const Request& request, const std::string& path,
                          const std::string& contentType = "application/octet-stream");

  // Streamed answers: when set, the body is written by this function as it goes (large bodies
  // cost no memory); `streamLength` bytes are announced, -1 sends it chunked. A flush hands what
  // was written to the socket; returning false cuts the connection where the stream stands.
  std::function<bool(std::ostream& out)> stream;
  long long streamLength = -1;
};

using Handler = std::function<Reply(const Request&)>;
// Told of every request once its answer is written (or the client went away): its path, when the
// server had read it whole and when the answer was handed to the socket.
using ServedObserver = std::function<void(const std::string& path, std::chrono::steady_clock::time_point start,
                                          std::chrono::steady_clock::time_point end)>;

struct TlsFiles {
  std::string caFile;    // CA certificate that signed the server certificate
  std::string certFile;  // server certificate for 127.0.0.1 and localhost
  std::string keyFile;   // its private key
};

// Makes a CA and a server certificate for 127.0.0.1/localhost in folder with the openssl
// program; false when it is missing or fails.
bool MakeTestCertificates(const std::string& folder, TlsFiles& files);

class StandinServer {
 public:
  StandinServer();
  ~StandinServer();
  StandinServer(const StandinServer&) = delete;
  StandinServer& operator=(const StandinServer&) = delete;

  // Serve TLS with these files; call before Start.
  void UseTls(const TlsFiles& files);
  // Listens on 127.0.0.1 with an ephemeral port (or the given one). False when it cannot.
  bool Start(unsigned short port = 0);
  void Stop();

  unsigned short Port() const;
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string BaseUrl() const;
  std::string Url(const std::string& path) const { return BaseUrl() + path; }

  // Answers requests to this exact path; method "*" matches any method, and a GET route also
  // answers HEAD.
  void Route(const std::string& method, const std::string& path, Handler handler);
  // Answers requests whose path starts with prefix and that no exact route takes; the longest
  // matching prefix wins. Methods as for Route.
  void RoutePrefix(const std::string& method, const std::string& prefix, Handler handler);
  // Serves the files of folder under the path prefix (GET and HEAD, Range, 206 and 416).
  void ServeFolder(const std::string& prefix, const std::string& folder);
  // Applies faults to the next `times` answers for this path (all answers when times < 0),
  // counting only requests of the given method ("*": any).
  void SetFaults(const std::string& path, const Faults& faults, int times = -1, const std::string& method = "*");
  void ClearFaults(const std::string& path);
  // Set before Start.
  void OnServed(ServedObserver observer);

  std::vector<Request> Requests() const;
  std::vector<Request> RequestsTo(const std::string& path) const;
  void ClearRequests();
  // Waits until at least count requests were recorded; false on time-out.
  bool WaitForRequests(std::size_t count, int timeoutMs) const;

  // TLS versions: serve TLS 1.0 only (at security level 0), as an outdated peer does. Call
  // before Start.
  void LimitToTls10();

  class Impl;

 private:
  std::unique_ptr<Impl> m_impl;
};

}  // namespace standin
