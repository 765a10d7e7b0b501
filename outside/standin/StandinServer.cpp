/*
 * Answers HTTP or HTTPS requests on the loopback address from registered handlers or folders, and
 * can spoil the answers on purpose. Poco runs each connection on a pool thread; Factory makes a
 * Dispatch per request, which calls Impl::Handle. Handle reads and records the request, picks a
 * handler or a static file, merges the faults and passes the result to Send. Those threads and the
 * public methods share Impl under one mutex, with a condition variable that wakes waiters on a new
 * request or on Stop. TLS settings and the observer belong before Start.
 */
#include "outside/standin/StandinServer.h"

#include "outside/standin/Programs.h"
#include "base/IO/PathElement.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/ThreadPool.h>
#include <Poco/URI.h>

#include <openssl/ssl.h>

namespace standin {

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char above 127 may be.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A path segment from a URL must name an entry of the folder, nothing above or beside it.
bool SafeRelative(const std::string& rel) {
  if (rel.empty()) return false;
  std::stringstream ss(rel);
  std::string part;
  while (std::getline(ss, part, '/')) {
    if (!SystemTool::IO::IsSafePathElement(part)) return false;
  }
  // getline yields no empty part after a final slash: "a/" gives just "a", so the loop cannot see
  // it and the slash is tested here.
  return rel.back() != '/';
}

// The bytes of an answer: a text or a slice of a file.
// The text is shared, so that handing a large answer on costs no copy.
struct Body {
  // Starts as an empty string, not null, because Size and Send dereference it without a test.
  std::shared_ptr<const std::string> text = std::make_shared<const std::string>();
  std::string file;
  long long offset = 0;
  long long length = 0;  // for files
  bool fromFile = false;
  long long Size() const { return fromFile ? length : static_cast<long long>(text->size()); }
};

// Chooses the source of the bytes: a file wins over sharedBody, and sharedBody over body. Only the
// plain body is copied.
Body BodyOf(const Reply& reply) {
  Body body;
  if (reply.bodyFile.empty()) {
    body.text = reply.sharedBody ? reply.sharedBody : std::make_shared<const std::string>(reply.body);
    return body;
  }
  body.fromFile = true;
  body.file = reply.bodyFile;
  body.offset = reply.bodyOffset;
  body.length = reply.bodyLength;
  return body;
}

// A negative remaining lasts until cleared and a positive one counts answers down. Zero is not
// stored, since SetFaults treats it as a removal. A method of "*" fits any request.
struct FaultRule {
  Faults faults;
  int remaining = -1;
  std::string method;
};

// Blocks until the child ends. A program that cannot be executed exits with 127 in StartProgram,
// so it counts as a failure here like any other nonzero code.
bool RunArgv(const std::vector<std::string>& argv) {
  pid_t pid = StartProgram(argv, "/dev/null");
  if (pid < 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::string Request::Header(const std::string& name) const {
  std::string want = Lower(name);
  for (const auto& h : headers)
    if (Lower(h.first) == want) return h.second;
  return std::string();
}

bool Request::HasHeader(const std::string& name) const {
  std::string want = Lower(name);
  for (const auto& h : headers)
    if (Lower(h.first) == want) return true;
  return false;
}

// The first match wins and the key is compared undecoded. For "a=1&b=x%20y" the key b gives "x y";
// a parameter without "=" gives an empty value, the same as a missing one.
std::string Request::QueryValue(const std::string& key) const {
  std::stringstream ss(query);
  std::string pair;
  while (std::getline(ss, pair, '&')) {
    std::string::size_type eq = pair.find('=');
    std::string k = pair.substr(0, eq);
    if (k != key) continue;
    std::string value;
    if (eq != std::string::npos) Poco::URI::decode(pair.substr(eq + 1), value);
    return value;
  }
  return std::string();
}

Reply Reply::Text(int status, const std::string& body) {
  Reply r;
  r.status = status;
  r.body = body;
  return r;
}

Reply Reply::Json(int status, const std::string& body) {
  Reply r = Text(status, body);
  r.contentType = "application/json";
  return r;
}

Reply Reply::FileRegion(const Request& request, const std::string& path, const std::string& contentType) {
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  if (!file) return Text(404, "not found");
  // The file was opened at its end, so the position is its size.
  const long long size = static_cast<long long>(file.tellg());
  Reply reply;
  reply.status = 200;
  reply.contentType = contentType;
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  reply.bodyFile = path;
  reply.bodyOffset = 0;
  reply.bodyLength = size;
  const std::string range = request.Header("Range");
  // Another unit or a list of several ranges is answered with the whole file and status 200.
  if (range.compare(0, 6, "bytes=") != 0 || range.find(',') != std::string::npos) return reply;
  const std::string byteRange = range.substr(6);
  const std::string::size_type dash = byteRange.find('-');
  if (dash == std::string::npos) return reply;
  const std::string a = byteRange.substr(0, dash);
  const std::string b = byteRange.substr(dash + 1);
  long long first = 0;
  // With 1000 bytes, "0-99" gives offset 0 and length 100, "900-" gives 900 to 999, and "900-5000"
  // is clamped to the same region. "-200" means the last 200 bytes, so first becomes 800; a suffix
  // longer than the file starts at 0.
  long long last = size - 1;
  try {
    if (a.empty()) {  // the last b bytes
      if (b.empty()) return reply;
      first = std::max(0LL, size - std::stoll(b));
    } else {
      first = std::stoll(a);
      if (!b.empty()) last = std::min(size - 1, std::stoll(b));
    }
  } catch (...) {
    return reply;  // an unreadable range is ignored, as HTTP allows
  }
  // An empty file ends here for any range that could be read, as first is never below a size of 0.
  // So does "-0", which puts first at the size.
  if (first < 0 || first >= size || first > last) {
    Reply refused = Text(416, "");
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refused;
  }
  reply.status = 206;
  reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                                                  std::to_string(size));
  reply.bodyOffset = first;
  reply.bodyLength = last - first + 1;
  return reply;
}

// ---------------------------------------------------------------------------------------------

class StandinServer::Impl {
 public:
  struct RouteEntry {
    std::string method;
    std::string path;
    Handler handler;
  };

  // Guards the routes, folders, fault rules, recorded requests and stopping. It is not recursive,
  // so handlers are called without it. The port, pool and server are used outside it.
  mutable std::mutex lock;
  // Signalled for each recorded request and by Stop. Pause and WaitForRequests both wait on it, so
  // each needs its predicate to tell the wake-ups apart.
  mutable std::condition_variable changed;
  std::vector<RouteEntry> routes;
  std::vector<RouteEntry> prefixRoutes;
  std::vector<std::pair<std::string, std::string>> folders;  // prefix, folder
  std::map<std::string, FaultRule> faults;
  std::vector<Request> requests;
  ServedObserver served;
  bool stopping = false;

  bool tls = false;
  TlsFiles tlsFiles;
  bool tls10Only = false;
  // Declared before server, so that it is destroyed after it: the server runs on these threads.
  std::unique_ptr<Poco::ThreadPool> pool;
  std::unique_ptr<Poco::Net::HTTPServer> server;
  unsigned short port = 0;

  // Waits up to ms, cut short by Stop. False when stopping.
  bool Pause(int ms) {
    std::unique_lock<std::mutex> guard(lock);
    changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping; });
    return !stopping;
  }

  // Returns the faults for one answer and uses up one turn of the rule. With remaining at 2, the
  // first call leaves 1 and the second erases the rule, which is why the faults are copied out
  // first. A request with another method uses no turn.
  Faults TakeFaults(const std::string& path, const std::string& method) {
    std::lock_guard<std::mutex> guard(lock);
    auto it = faults.find(path);
    if (it == faults.end()) return Faults();
    if (it->second.method != "*" && it->second.method != method) return Faults();
    Faults f = it->second.faults;
    if (it->second.remaining > 0 && --it->second.remaining == 0) faults.erase(it);
    return f;
  }

  // The handler of the longest prefix route for this request; empty when none. Caller holds lock.
  Handler MatchPrefix(const Request& request) const {
    // Points into prefixRoutes, so it is valid only while the lock is held; the caller gets a copy
    // of the handler.
    const RouteEntry* best = nullptr;
    for (const auto& r : prefixRoutes) {
      bool methodFits = r.method == request.method || r.method == "*" ||
                        (request.method == "HEAD" && r.method == "GET");
      if (!methodFits || request.path.compare(0, r.path.size(), r.path) != 0) continue;
      // Length decides first: for GET /a/b/c a "*" route on /a/b beats a GET route on /a. At equal
      // length the request's own method beats "*", and beats GET standing in for HEAD.
      bool better = !best || r.path.size() > best->path.size() ||
                    (r.path.size() == best->path.size() && r.method == request.method);
      if (better) best = &r;
    }
    return best ? best->handler : Handler();
  }

  void Handle(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp);
  bool ServeStatic(const Request& request, Reply& reply, Body& body);
  void Send(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp, const Reply& reply,
            Body body, const Faults& faults);
};

namespace {

class Dispatch : public Poco::Net::HTTPRequestHandler {
 public:
  explicit Dispatch(StandinServer::Impl* impl) : m_impl(impl) {}
  void handleRequest(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) override {
    try {
      m_impl->Handle(req, resp);
    } catch (...) {
      // A client that went away mid-answer is not the server's problem.
    }
  }

 private:
  StandinServer::Impl* m_impl;
};

class Factory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit Factory(StandinServer::Impl* impl) : m_impl(impl) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
    // Poco takes ownership and deletes the handler after the request.
    return new Dispatch(m_impl);
  }

 private:
  StandinServer::Impl* m_impl;
};

// Reports a request as served on every way out of its handling.
class ServedReport {
 public:
  // Takes the start time here, so it must be created after the request has been read.
  ServedReport(const ServedObserver& observer, const std::string& path)
      : m_observer(observer), m_path(path), m_start(std::chrono::steady_clock::now()) {}
  ~ServedReport() {
    if (!m_observer) return;
    try {
      m_observer(m_path, m_start, std::chrono::steady_clock::now());
    } catch (...) {
      // An observer's failure must not cost the connection.
    }
  }
  ServedReport(const ServedReport&) = delete;
  ServedReport& operator=(const ServedReport&) = delete;

 private:
  // Both references must outlive the report. The observer is read without the lock, so it must not
  // be replaced while requests are being served.
  const ServedObserver& m_observer;
  const std::string& m_path;
  std::chrono::steady_clock::time_point m_start;
};

}  // namespace

// Runs on a pool thread, possibly several at once. The lock is taken for short steps only and is
// free while the handler runs, so a handler may call Route, SetFaults or Requests on its own
// server.
void StandinServer::Impl::Handle(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp) {
  Request request;
  request.method = req.getMethod();
  const std::string& uri = req.getURI();
  std::string::size_type q = uri.find('?');
  request.path = uri.substr(0, q);
  if (q != std::string::npos) request.query = uri.substr(q + 1);
  for (const auto& h : req) request.headers.emplace_back(h.first, h.second);
  request.peer = req.clientAddress().toString();
  std::istream& in = req.stream();
  std::ostringstream data;
  // Reads the body to its end before anything is answered. An empty body sets the fail bit on
  // data, which does no harm because str() is still empty.
  data << in.rdbuf();
  request.body = data.str();
  // From the request fully read to the answer handed to the socket: the time a client's own
  // sending and reading cannot stretch.
  const ServedReport report(served, request.path);
  {
    std::lock_guard<std::mutex> guard(lock);
    // Recorded before the answer is made, so a handler finds its own request in the list, and a
    // request whose connection is then dropped is listed too. WaitForRequests may therefore return
    // before the client has its answer.
    requests.push_back(request);
  }
  changed.notify_all();

  Handler handler;
  {
    std::lock_guard<std::mutex> guard(lock);
    // Tries the exact method, then "*", then GET for a HEAD request, and prefix routes last. The
    // handler is copied, so a concurrent Route cannot change it during the call.
    for (const auto& r : routes)
      if (r.path == request.path && r.method == request.method) handler = r.handler;
    if (!handler)
      for (const auto& r : routes)
        if (r.path == request.path && r.method == "*") handler = r.handler;
    if (!handler && request.method == "HEAD")  // HEAD is GET without the body
      for (const auto& r : routes)
        if (r.path == request.path && r.method == "GET") handler = r.handler;
    if (!handler) handler = MatchPrefix(request);
  }
  Reply reply;
  Body body;
  if (handler) {
    reply = handler(request);
    body = BodyOf(reply);
  } else if (!ServeStatic(request, reply, body)) {
    reply = Reply::Text(404, "not found");
    body.text = std::make_shared<const std::string>(reply.body);
  }
  // Taken after the handler ran, so faults it sets for this path already apply to this answer.
  // Answers with 404 use up a turn as well.
  Faults f = TakeFaults(request.path, request.method);
  const Faults none;
  // Route-level faults win over what the handler asked for, field by field.
  Faults merged = reply.faults;
  if (f.status) merged.status = f.status;
  if (f.delayMs) merged.delayMs = f.delayMs;
  // Compared with the default because 0 has a meaning here: close after the headers with no body
  // byte sent. In the other fields zero or false means unset, so a rule cannot switch off a fault
  // that the handler asked for.
  if (f.closeAfterBytes != none.closeAfterBytes) merged.closeAfterBytes = f.closeAfterBytes;
  if (f.malformedBody) merged.malformedBody = true;
  if (f.trickleBytes) merged.trickleBytes = f.trickleBytes;
  if (f.trickleIntervalMs) merged.trickleIntervalMs = f.trickleIntervalMs;
  if (f.dropConnection) merged.dropConnection = true;
  Send(req, resp, reply, body, merged);
}

// Returns false when no folder can answer, which Handle turns into a 404. Reply and body are
// filled only when it returns true.
bool StandinServer::Impl::ServeStatic(const Request& request, Reply& reply, Body& body) {
  std::string folder;
  std::string rel;
  {
    std::lock_guard<std::mutex> guard(lock);
    // The first registered prefix that matches wins, not the longest, so a narrower prefix has to
    // be registered before a wider one.
    for (const auto& f : folders) {
      if (request.path.compare(0, f.first.size(), f.first) == 0) {
        folder = f.second;
        rel = request.path.substr(f.first.size());
        break;
      }
    }
  }
  if (folder.empty()) return false;
  std::string decoded;
  // Decoded before the checks, so they see the name that the file system will see and not its
  // escaped form.
  Poco::URI::decode(rel, decoded);
  while (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
  if (!SafeRelative(decoded)) return false;
  std::string path = folder + "/" + decoded;
  // A link inside the folder must not serve what lies outside it.
  if (!SystemTool::IO::IsInsideFolder(folder, path)) return false;
  if (!std::ifstream(path, std::ios::binary)) return false;
  // Tested after the file is known to exist: a POST to a missing file gets 404, to an existing one
  // 405.
  if (request.method != "GET" && request.method != "HEAD") {
    reply = Reply::Text(405, "method not allowed");
    body.text = std::make_shared<const std::string>(reply.body);
    return true;
  }
  reply = Reply::FileRegion(request, path);
  body = BodyOf(reply);
  return true;
}

// --- Streamed answers ---
namespace {

// Lets the reply's function write the body straight to the socket stream. Of the faults only the
// status reaches this path; delay and dropped connection were handled by Send before, while
// cutting, trickling and breaking the body do not apply.
void SendStreamed(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp, const Reply& reply,
                  int status) {
  resp.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
  resp.setContentType(reply.contentType);
  for (const auto& h : reply.headers) resp.add(h.first, h.second);
  if (reply.streamLength >= 0)
    resp.setContentLength64(reply.streamLength);
  else
    resp.setChunkedTransferEncoding(true);
  std::ostream& out = resp.send();
  if (req.getMethod() == "HEAD") return;
  const bool whole = reply.stream(out);
  out.flush();
  // The socket is shut down before Poco closes the stream, because the final chunk written then
  // would make a partial chunked body look complete.
  if (!whole) {
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&req);
    if (impl) impl->socket().shutdown();
  }
}

}  // namespace

// Applies the faults in a fixed order: delay, drop, streamed reply, broken body, cut and trickle.
// Each of the first three may end the call early. The body is taken by value because a broken one
// replaces it.
void StandinServer::Impl::Send(Poco::Net::HTTPServerRequest& req, Poco::Net::HTTPServerResponse& resp,
                               const Reply& reply, Body body, const Faults& faults) {
  // Stop cuts the delay short, and the request is then left without an answer.
  if (faults.delayMs > 0 && !Pause(faults.delayMs)) return;
  if (faults.dropConnection) {
    // As a server does that closes a kept connection just when the next request arrives.
    resp.setKeepAlive(false);
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&req);
    if (impl) impl->socket().shutdown();
    return;
  }
  if (reply.stream) {
    SendStreamed(req, resp, reply, faults.status ? faults.status : reply.status);
    return;
  }
  int status = faults.status ? faults.status : reply.status;
  if (faults.malformedBody) {
    // Builds the broken body in memory, reading the file region first if there is one. "abcdef"
    // becomes "abc" plus the junk. The length header and closeAfterBytes then refer to this new
    // body, so it arrives complete but damaged.
    std::string whole = *body.text;
    if (body.fromFile) {
      std::ifstream in(body.file, std::ios::binary);
      in.seekg(body.offset);
      whole.assign(static_cast<std::size_t>(body.length), '\0');
      in.read(&whole[0], body.length);
    }
    body = Body();
    body.text = std::make_shared<const std::string>(whole.substr(0, whole.size() / 2) + "\x01}{<broken");
  }
  resp.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
  resp.setContentType(reply.contentType);
  for (const auto& h : reply.headers) resp.add(h.first, h.second);
  long long size = body.Size();
  resp.setContentLength64(size);
  // A limit equal to or above the size cuts nothing: 100 on a body of 100 bytes is a normal
  // answer. The length header announces the full size either way, so the client can tell that
  // bytes are missing.
  bool cut = faults.closeAfterBytes >= 0 && faults.closeAfterBytes < size;
  if (cut) resp.setKeepAlive(false);
  std::ostream& out = resp.send();
  if (req.getMethod() == "HEAD") return;

  long long limit = cut ? faults.closeAfterBytes : size;
  std::size_t piece = faults.trickleBytes > 0 ? faults.trickleBytes : 65536;
  std::ifstream file;
  if (body.fromFile) {
    file.open(body.file, std::ios::binary);
    file.seekg(body.offset);
  }
  std::vector<char> buffer(piece);
  long long sent = 0;
  while (sent < limit && out) {
    // The last piece may be shorter: a limit of 100 in pieces of 40 sends 40, 40 and 20.
    std::size_t n = static_cast<std::size_t>(std::min<long long>(static_cast<long long>(piece), limit - sent));
    if (body.fromFile) {
      file.read(buffer.data(), static_cast<std::streamsize>(n));
      n = static_cast<std::size_t>(file.gcount());
      // A file that has shrunk since its length was taken ends the loop here; otherwise sent would
      // stop growing and the loop would not end.
      if (n == 0) break;
      out.write(buffer.data(), static_cast<std::streamsize>(n));
    } else {
      out.write(body.text->data() + sent, static_cast<std::streamsize>(n));
    }
    sent += static_cast<long long>(n);
    // Flushed so that the piece leaves now instead of waiting in the stream's buffer. There is no
    // pause after the last piece: three pieces have two pauses.
    if (faults.trickleBytes > 0 && sent < limit) {
      out.flush();
      if (faults.trickleIntervalMs > 0 && !Pause(faults.trickleIntervalMs)) break;
    }
  }
  // Must come before the shutdown below, or bytes within the limit could be lost in the buffer.
  out.flush();
  if (cut) {
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&req);
    if (impl) impl->socket().shutdown();
  }
}

// ---------------------------------------------------------------------------------------------

StandinServer::StandinServer() : m_impl(new Impl) {}

// Ends the request threads before Impl is freed, since they hold plain pointers to it.
StandinServer::~StandinServer() { Stop(); }

void StandinServer::UseTls(const TlsFiles& files) {
  m_impl->tls = true;
  m_impl->tlsFiles = files;
}

// --- TLS versions ---
namespace {

// Equal lower and upper bounds leave TLS 1.0 as the one version that can be negotiated.
void LimitContextToTls10(SSL_CTX* context) {
  SSL_CTX_set_min_proto_version(context, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_VERSION);
  // OpenSSL refuses TLS 1.0 at every security level above 0.
  SSL_CTX_set_security_level(context, 0);
  SSL_CTX_set_cipher_list(context, "DEFAULT:@SECLEVEL=0");
}

}  // namespace

// Has an effect only together with UseTls, as Start reads it while building the TLS context.
void StandinServer::LimitToTls10() { m_impl->tls10Only = true; }

// On a running server this returns true and ignores the port. A failure clears server and pool, so
// Start can be tried again.
bool StandinServer::Start(unsigned short port) {
  if (m_impl->server) return true;
  try {
    Poco::Net::SocketAddress address("127.0.0.1", port);
    Poco::Net::ServerSocket socket;
    if (m_impl->tls) {
      Poco::Net::initializeSSL();
      Poco::Net::Context::Ptr context = new Poco::Net::Context(
          Poco::Net::Context::SERVER_USE, m_impl->tlsFiles.keyFile, m_impl->tlsFiles.certFile, "",
          Poco::Net::Context::VERIFY_NONE);
      if (m_impl->tls10Only) LimitContextToTls10(context->sslContext());
      socket = Poco::Net::SecureServerSocket(address, 64, context);
    } else {
      socket = Poco::Net::ServerSocket(address, 64);
    }
    // Read back from the bound socket, because with port 0 the system picks the number.
    m_impl->port = socket.address().port();
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setMaxThreads(32);
    params->setKeepAlive(true);
    params->setTimeout(Poco::Timespan(10, 0));
    m_impl->pool.reset(new Poco::ThreadPool(2, 32));
    {
      std::lock_guard<std::mutex> guard(m_impl->lock);
      // Needed for a start after Stop: with the flag still set, Pause would return false at once
      // and delayed requests would get no answer.
      m_impl->stopping = false;
    }
    // The server owns the factory but only refers to the pool, so the pool must live longer.
    m_impl->server.reset(new Poco::Net::HTTPServer(new Factory(m_impl.get()), *m_impl->pool, socket, params));
    m_impl->server->start();
    return true;
  } catch (...) {
    m_impl->server.reset();
    m_impl->pool.reset();
    return false;
  }
}

// Does nothing when the server is not running. The flag and the wake-up come first so that pausing
// requests finish early instead of holding up the join. It must not be called from a handler,
// since joinAll would wait for the calling thread itself.
void StandinServer::Stop() {
  if (!m_impl->server) return;
  {
    std::lock_guard<std::mutex> guard(m_impl->lock);
    m_impl->stopping = true;
  }
  m_impl->changed.notify_all();
  try {
    // The argument true also aborts open connections, so an idle kept-alive client does not delay
    // the join.
    m_impl->server->stopAll(true);
    m_impl->pool->joinAll();
  } catch (...) {
  }
  m_impl->server.reset();
  m_impl->pool.reset();
}

unsigned short StandinServer::Port() const { return m_impl->port; }

std::string StandinServer::BaseUrl() const {
  return std::string(m_impl->tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_impl->port);
}

// Registering the same method and path again replaces the handler, which keeps each pair unique.
// Requests already being handled finish with the old one.
void StandinServer::Route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  for (auto& r : m_impl->routes) {
    if (r.method == method && r.path == path) {
      r.handler = std::move(handler);
      return;
    }
  }
  m_impl->routes.push_back({method, path, std::move(handler)});
}

void StandinServer::RoutePrefix(const std::string& method, const std::string& prefix, Handler handler) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  for (auto& r : m_impl->prefixRoutes) {
    if (r.method == method && r.path == prefix) {
      r.handler = std::move(handler);
      return;
    }
  }
  m_impl->prefixRoutes.push_back({method, prefix, std::move(handler)});
}

void StandinServer::ServeFolder(const std::string& prefix, const std::string& folder) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  m_impl->folders.emplace_back(prefix, folder);
}

// There is one rule per path, whatever the method: a rule for POST replaces an earlier one for GET
// on the same path. Zero times removes the rule.
void StandinServer::SetFaults(const std::string& path, const Faults& faults, int times, const std::string& method) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  if (times == 0) {
    m_impl->faults.erase(path);
    return;
  }
  m_impl->faults[path] = FaultRule{faults, times, method};
}

void StandinServer::OnServed(ServedObserver observer) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  m_impl->served = std::move(observer);
}

void StandinServer::ClearFaults(const std::string& path) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  m_impl->faults.erase(path);
}

// Returns a copy, so the caller can walk through it while new requests arrive.
std::vector<Request> StandinServer::Requests() const {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  return m_impl->requests;
}

std::vector<Request> StandinServer::RequestsTo(const std::string& path) const {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  std::vector<Request> out;
  for (const auto& r : m_impl->requests)
    if (r.path == path) out.push_back(r);
  return out;
}

void StandinServer::ClearRequests() {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  m_impl->requests.clear();
}

// Counts what has been recorded since the last ClearRequests, not since this call, so it returns
// at once when there are already enough. Stop wakes it but does not end the wait.
bool StandinServer::WaitForRequests(std::size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> guard(m_impl->lock);
  return m_impl->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                  [this, count] { return m_impl->requests.size() >= count; });
}

// ---------------------------------------------------------------------------------------------

bool MakeTestCertificates(const std::string& folder, TlsFiles& files) {
  // The paths in files are set before any step can fail, so they are filled in even when the
  // result is false.
  const std::string caKey = folder + "/ca.key";
  const std::string caCnf = folder + "/ca.cnf";
  const std::string srvCnf = folder + "/server.cnf";
  const std::string csr = folder + "/server.csr";
  const std::string ext = folder + "/server.ext";
  files.caFile = folder + "/ca.pem";
  files.certFile = folder + "/server.pem";
  files.keyFile = folder + "/server.key";
  // The settings go through files with prompt=no, so openssl asks no questions and nothing depends
  // on the machine's own configuration for these names.
  if (!WriteText(caCnf,
                 "[req]\ndistinguished_name=dn\nx509_extensions=v3_ca\nprompt=no\n[dn]\nCN=Standin Test CA\n"
                 "[v3_ca]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"
                 "subjectKeyIdentifier=hash\n") ||
      !WriteText(srvCnf, "[req]\ndistinguished_name=dn\nprompt=no\n[dn]\nCN=127.0.0.1\n") ||
      !WriteText(ext, "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n"
                      "extendedKeyUsage=serverAuth\n"))
    return false;
  // Each step needs the files of the one before: the CA signs itself, the server key and request
  // are made, then the CA signs the request. The first failure stops the chain. The address and
  // usage come from ext at signing, since the request carries none. The certificates last two
  // days, so they are to be made afresh rather than kept.
  return RunArgv({"openssl", "req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                  "-nodes", "-keyout", caKey, "-out", files.caFile, "-days", "2", "-config", caCnf}) &&
         RunArgv({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                  "-keyout", files.keyFile, "-out", csr, "-config", srvCnf}) &&
         RunArgv({"openssl", "x509", "-req", "-in", csr, "-CA", files.caFile, "-CAkey", caKey, "-CAcreateserial",
                  "-out", files.certFile, "-days", "2", "-extfile", ext});
}

}  // namespace standin
