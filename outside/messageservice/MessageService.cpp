/*
 * Keeps one session per named WebSocket client and passes JSON frames between them. Serve stays in
 * a receive loop for as long as its client is connected and gives each message to HandleFrame,
 * which records the text first and then acts on its "op". Command runs the other way: it sends a
 * frame, then sleeps until HandleFrame, working for the client's own loop, marks the matching
 * entry in m_pending as answered. The maps and the frame list are guarded by m_lock, and m_changed
 * wakes the waiting calls. The HTTP control routes are thin wrappers over the same public methods.
 */
#include "outside/messageservice/MessageService.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <utility>

#include <json/json.h>

namespace standin {

namespace {

// A client's receive wait is cut into pieces this long; the server's stop ends it sooner.
constexpr int kReceiveSliceMs = 1000;
// A control command waits this long for the client's reply unless the request says otherwise.
constexpr int kDefaultCommandMs = 5000;
// The refusal text of the "/command" route spells this limit out, so the two must change together.
constexpr int kMaxCommandMs = 60000;

// The empty indentation puts the whole value on one line, which the record file needs for its one
// frame per line. Line breaks inside texts come out escaped.
std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// Valid JSON that is not an object, such as "[1]", counts as a failure too, because the callers go
// on to look up members by key.
bool Parse(const std::string& text, Json::Value& out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string error;
  return reader->parse(text.data(), text.data() + text.size(), &out, &error) && out.isObject();
}

// A missing member and one that is not a text both give an empty string. So {"op":5} has the op ""
// and ends up as an unknown frame.
std::string Member(const Json::Value& frame, const char* key) {
  const Json::Value& v = frame[key];
  return v.isString() ? v.asString() : std::string();
}

Reply Status(int status, const std::string& text) { return Reply::Text(status, text); }

}  // namespace

MessageService::MessageService() { AddControlRoutes(); }

MessageService::~MessageService() { Stop(); }

void MessageService::RecordTo(const std::string& path) { m_recordFile = path; }

// Tell reads the observer without m_lock, which is why it has to be in place before clients can
// connect.
void MessageService::OnEvent(std::function<void(const std::string& line)> observer) {
  m_observer = std::move(observer);
}

// The prefix "/" takes clients on whatever path they ask for, since the path is what names them.
bool MessageService::Start(unsigned short port) {
  m_server.WebSocketRoutePrefix("/", [this](const std::shared_ptr<WebSocketSession>& s) { Serve(s); });
  return m_server.Start(port);
}

void MessageService::Stop() {
  std::vector<std::shared_ptr<WebSocketSession>> clients;
  {
    // The sessions are copied out so that Close runs without m_lock, which Serve and HandleFrame
    // need on their side. The shared pointers keep the sessions alive meanwhile.
    std::lock_guard<std::mutex> guard(m_lock);
    for (const auto& c : m_clients) clients.push_back(c.second);
  }
  // As a service going down: each client hears so, nobody waits for its answer.
  for (const auto& c : clients) c->Close(WebSocketSession::kGoingAway, std::string(), 0);
  // Also called without m_lock, because Serve takes it on its way out to remove its client.
  m_server.Stop();
  std::lock_guard<std::mutex> guard(m_lock);
  m_clients.clear();
  m_changed.notify_all();
}

unsigned short MessageService::Port() const { return m_server.Port(); }

std::string MessageService::Url() const { return "ws://127.0.0.1:" + std::to_string(m_server.Port()); }

std::string MessageService::BaseUrl() const { return m_server.BaseUrl(); }

// Leading slashes go first, then everything from the next slash on: "/bar/x" with "hashId=h" gives
// "bar-h". A path with no further slash is kept whole.
std::string MessageService::ClientName(const std::string& path, const std::string& query) {
  std::string segment = path;
  while (!segment.empty() && segment.front() == '/') segment.erase(0, 1);
  segment = segment.substr(0, segment.find('/'));
  Request parsed;
  parsed.query = query;
  return segment + "-" + parsed.QueryValue("hashId");
}

// Called only where m_lock is not held. The mutex is not recursive, so an observer that asks for
// Clients() or Frames() would otherwise block itself.
void MessageService::Tell(const std::string& line) {
  if (!m_observer) return;
  try {
    m_observer(line);
  } catch (...) {
    // An observer's failure must not cost a client its link.
  }
}

void MessageService::Serve(const std::shared_ptr<WebSocketSession>& session) {
  const std::string name = ClientName(session->Handshake().path, session->Handshake().query);
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // A newer client of the same name takes the name over.
    m_clients[name] = session;
  }
  m_changed.notify_all();
  Tell("connected " + name);
  std::string text;
  for (;;) {
    // A slice that ends without a message gives neither Closed nor Message, and the loop simply
    // waits again.
    const WebSocketSession::Received got = session->Receive(text, kReceiveSliceMs);
    if (got == WebSocketSession::Received::Closed) break;
    if (got == WebSocketSession::Received::Message) HandleFrame(name, session, text);
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_clients.find(name);
    // The name may belong to a newer session by now. If A connects as "bar-h" and B then takes the
    // name over, A's end must leave B's entry in place.
    if (it != m_clients.end() && it->second == session) m_clients.erase(it);
  }
  m_changed.notify_all();
  Tell("gone " + name);
}

void MessageService::HandleFrame(const std::string& sender, const std::shared_ptr<WebSocketSession>& session,
                                 const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Recorded before parsing, so junk frames show up in Frames() as well. The file is written
    // under the same lock, which keeps its lines in the order of m_frames.
    m_frames.push_back({sender, text});
    if (!m_recordFile.empty()) {
      Json::Value line;
      line["sender"] = sender;
      line["frame"] = text;
      std::ofstream out(m_recordFile, std::ios::binary | std::ios::app);
      out << Compact(line) << "\n";
    }
  }
  // Waiters wake before the frame is acted on: a successful WaitForFrames means the frame is
  // recorded, not that it has been routed.
  m_changed.notify_all();
  Tell("frame from " + sender + ": " + text);

  Json::Value frame;
  if (!Parse(text, frame)) {
    Tell("junk frame from " + sender + " ignored");
    return;
  }
  const std::string op = Member(frame, "op");
  if (op == "send") {
    // The frame's "name" is both the receiver and the name inside the message:
    // {"op":"send","name":"bar-h","data":"x"} reaches client "bar-h" as a "message" named "bar-h".
    Json::Value out;
    out["op"] = "message";
    out["name"] = Member(frame, "name");
    out["data"] = Member(frame, "data");
    if (!SendTo(Member(frame, "name"), Compact(out))) Tell("no client named " + Member(frame, "name"));
  } else if (op == "forward") {
    Json::Value out;
    out["op"] = "forward";
    out["source"] = Member(frame, "source");
    out["data"] = Member(frame, "data");
    const std::string payload = Compact(out);
    // A target that cannot be reached is only reported, and the remaining ones still get the
    // payload. Without a "targets" member the loop runs zero times.
    for (const Json::Value& target : frame["targets"]) {
      if (!target.isString() || !SendTo(target.asString(), payload))
        Tell("no client named " + (target.isString() ? target.asString() : std::string("(not a text)")));
    }
  } else if (op == "command") {
    std::string reply;
    bool answer = false;
    {
      // The reply is copied out so that the lock is free again before SendText writes to the
      // client.
      std::lock_guard<std::mutex> guard(m_lock);
      auto it = m_commandReplies.find(Member(frame, "name"));
      if (it != m_commandReplies.end()) {
        reply = it->second;
        answer = true;
      }
    }
    if (!answer) return;  // as a service that does not know the command: no reply
    Json::Value out;
    out["op"] = "reply";
    // Handed back exactly as it came, whatever its type, so the client can match the reply to its
    // command.
    out["id"] = frame["id"];
    out["data"] = reply;
    session->SendText(Compact(out));
  } else if (op == "reply") {
    const Json::Value& id = frame["id"];
    if (!id.isIntegral()) return;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      auto it = m_pending.find(id.asInt64());
      // Command removes its entry when it gives up, so a reply that comes too late finds nothing
      // here and is dropped.
      if (it == m_pending.end()) return;
      it->second.answered = true;
      it->second.reply = Member(frame, "data");
    }
    m_changed.notify_all();
  } else {
    Tell("unknown frame from " + sender + " ignored");
  }
}

// Returns a shared pointer, so the session object outlives the lock even if the client leaves
// right afterwards.
std::shared_ptr<WebSocketSession> MessageService::Find(const std::string& client) const {
  std::lock_guard<std::mutex> guard(m_lock);
  auto it = m_clients.find(client);
  return it == m_clients.end() ? nullptr : it->second;
}

// Find takes m_lock itself, so this must not be called with the lock held. The write happens after
// the lock is released.
bool MessageService::SendTo(const std::string& client, const std::string& frame) {
  auto session = Find(client);
  return session && session->SendText(frame);
}

std::vector<std::string> MessageService::Clients() const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<std::string> names;
  for (const auto& c : m_clients) names.push_back(c.first);
  return names;
}

// Returns at once when the client is already there. A timeout of 0 just checks the present state.
bool MessageService::WaitForClient(const std::string& name, int timeoutMs) const {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_clients.count(name) > 0; });
}

// A name that never connected counts as gone. After a takeover the name stays until the newer
// session ends.
bool MessageService::WaitClientGone(const std::string& name, int timeoutMs) const {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_clients.count(name) == 0; });
}

bool MessageService::InjectMessage(const std::string& client, const std::string& name, const std::string& data) {
  Json::Value out;
  out["op"] = "message";
  out["name"] = name;
  out["data"] = data;
  return SendTo(client, Compact(out));
}

bool MessageService::InjectForward(const std::string& client, const std::string& source, const std::string& data) {
  Json::Value out;
  out["op"] = "forward";
  out["source"] = source;
  out["data"] = data;
  return SendTo(client, Compact(out));
}

// Ids count up from 1 and tie a reply to its call: the first command goes out with "id":1, and a
// frame {"op":"reply","id":1,"data":"ok"} ends the wait with "ok". When false is returned, *reply
// is left as it was.
bool MessageService::Command(const std::string& client, const std::string& name, const std::string& data,
                             int timeoutMs, std::string* reply) {
  long long id = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    id = ++m_nextCommandId;
    // Entered before the frame is sent, since a quick client could answer before the wait below
    // begins.
    m_pending[id] = PendingCommand();
  }
  Json::Value out;
  out["op"] = "command";
  out["id"] = static_cast<Json::Int64>(id);
  out["name"] = name;
  out["data"] = data;
  bool answered = false;
  // When the frame cannot be sent there is nothing to wait for, and the call fails without using
  // up its timeout.
  if (SendTo(client, Compact(out))) {
    std::unique_lock<std::mutex> guard(m_lock);
    answered = m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_pending[id].answered; });
    if (answered && reply) *reply = m_pending[id].reply;
  }
  // The waiting lock has ended with its block, so m_lock can be taken again. The entry is removed
  // whether or not a reply came.
  std::lock_guard<std::mutex> guard(m_lock);
  m_pending.erase(id);
  return answered;
}

void MessageService::SetCommandReply(const std::string& name, const std::string& reply) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_commandReplies[name] = reply;
}

bool MessageService::Drop(const std::string& client) {
  auto session = Find(client);
  if (!session) return false;
  // The client is not taken out of m_clients here. Its Serve loop does that once Receive reports
  // Closed, so use WaitClientGone to be sure of it.
  session->Drop();
  return true;
}

std::vector<ServiceFrame> MessageService::Frames() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_frames;
}

std::vector<ServiceFrame> MessageService::FramesFrom(const std::string& sender) const {
  std::lock_guard<std::mutex> guard(m_lock);
  std::vector<ServiceFrame> out;
  for (const auto& f : m_frames)
    if (f.sender == sender) out.push_back(f);
  return out;
}

// Counts the frames of all clients since the last ClearFrames, not those that arrive after this
// call.
bool MessageService::WaitForFrames(std::size_t count, int timeoutMs) const {
  std::unique_lock<std::mutex> guard(m_lock);
  return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_frames.size() >= count; });
}

// Empties the list in memory only; lines already in the record file stay.
void MessageService::ClearFrames() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_frames.clear();
}

// The handlers hold no lock of their own, because the methods they call take m_lock themselves.
void MessageService::AddControlRoutes() {
  m_server.Route("GET", "/clients", [this](const Request&) {
    Json::Value names(Json::arrayValue);
    for (const auto& n : Clients()) names.append(n);
    return Reply::Json(200, Compact(names));
  });
  m_server.Route("GET", "/frames", [this](const Request&) {
    Json::Value list(Json::arrayValue);
    for (const auto& f : Frames()) {
      Json::Value item;
      item["sender"] = f.sender;
      item["frame"] = f.text;
      list.append(item);
    }
    return Reply::Json(200, Compact(list));
  });
  m_server.Route("POST", "/message", [this](const Request& r) {
    return InjectMessage(r.QueryValue("client"), r.QueryValue("name"), r.body) ? Status(200, "sent\n")
                                                                                  : Status(404, "no such client\n");
  });
  m_server.Route("POST", "/forward", [this](const Request& r) {
    return InjectForward(r.QueryValue("client"), r.QueryValue("source"), r.body) ? Status(200, "sent\n")
                                                                                   : Status(404, "no such client\n");
  });
  m_server.Route("POST", "/command", [this](const Request& r) {
    const std::string client = r.QueryValue("client");
    // Looked up first to tell an unknown client (404) from one that does not answer (504). A
    // client that leaves after this check gives 504.
    if (!Find(client)) return Status(404, "no such client\n");
    int timeoutMs = kDefaultCommandMs;
    const std::string given = r.QueryValue("timeout");
    if (!given.empty()) {
      char* end = nullptr;
      const long value = std::strtol(given.c_str(), &end, 10);
      // *end is not zero when something follows the number, so "12x" is refused, as are "-1" and
      // "60001". "0" is accepted and leaves no time to wait.
      if (!end || *end || value < 0 || value > kMaxCommandMs) return Status(400, "timeout must be 0 to 60000 ms\n");
      timeoutMs = static_cast<int>(value);
    }
    std::string reply;
    if (!Command(client, r.QueryValue("name"), r.body, timeoutMs, &reply)) return Status(504, "no reply\n");
    return Status(200, reply);
  });
  m_server.Route("POST", "/reply", [this](const Request& r) {
    SetCommandReply(r.QueryValue("name"), r.body);
    return Status(200, "set\n");
  });
  m_server.Route("POST", "/drop", [this](const Request& r) {
    return Drop(r.QueryValue("client")) ? Status(200, "dropped\n") : Status(404, "no such client\n");
  });
}

}  // namespace standin
