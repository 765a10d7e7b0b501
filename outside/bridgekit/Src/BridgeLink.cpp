#include "outside/bridgekit/Src/BridgeLink.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "base/CommonTool.h"
#include "base/IO/Directory.h"
#include "outside/bridgekit/Src/BridgeFrames.h"
#include "outside/bridgekit/Src/BridgeLog.h"

namespace bridgekit {

namespace {

const char* const kClientModule = "libPortLink.dylib";
const char* const kSettingsSection = "SOFTWARE\\Tessary\\BridgeKit";
const char* const kPortKey = "Port";
constexpr int kMaxPort = 65535;
// The message client's keep-alive time-out for the session.
constexpr int kKeepAliveMs = 30000;
// Close codes a WebSocket peer may send.
constexpr int kFirstCloseCode = 1000;
constexpr int kLastCloseCode = 4999;

// Set on a message client's worker thread, the thread of every callback.
thread_local bool t_inCallback = false;

// Threads that unload a message client freed inside its own callback. They are joined before the
// next load and at exit, so that no unload overlaps a load of the same module.
class Reapers {
 public:
  static Reapers& Get() {
    static Reapers reapers;
    return reapers;
  }
  ~Reapers() { JoinAll(); }
  void Add(std::thread thread) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_threads.push_back(std::move(thread));
  }
  void JoinAll() {
    // From inside a callback a reaper may be waiting for this very thread.
    if (t_inCallback) return;
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      threads.swap(m_threads);
    }
    for (auto& t : threads)
      if (t.joinable()) t.join();
  }

 private:
  std::mutex m_lock;
  std::vector<std::thread> m_threads;
};

}  // namespace

BridgeLink::~BridgeLink() {
  if (!m_loader) return;
  if (OnWorker()) {
    // Freed inside a handler call: the message client's worker is this very thread and cannot
    // be joined here. Another thread waits for it and unloads the module.
    Reapers::Get().Add(std::thread([loader = std::move(m_loader)]() mutable { loader.reset(); }));
    return;
  }
  m_loader.reset();
}

int BridgeLink::EffectivePort(int callerPort) {
  std::string text;
  if (!SystemTool::CommonTool::ReadLocalMachineReg(kSettingsSection, kPortKey, text) || text.empty()) return callerPort;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (!end || *end || value <= 0 || value > kMaxPort) {
    Log("the Port setting \"" + text + "\" is not a port; using " + std::to_string(callerPort));
    return callerPort;
  }
  return static_cast<int>(value);
}

bool BridgeLink::LoadClient() {
  if (m_client) return true;
  Reapers::Get().JoinAll();
  m_loader = std::make_unique<Loader>(SystemTool::IO::Directory::GetExcutableDirectory() + kClientModule);
  m_client = m_loader->m_module;
  if (m_client) return true;
  Log(std::string("cannot load ") + kClientModule + ": " + m_loader->m_errorText);
  m_loader.reset();
  return false;
}

bool BridgeLink::Connect(const std::string& path, const std::string& host, int port) {
  std::lock_guard<std::mutex> client(m_clientLock);
  if (OnWorker()) {
    Log("connect from a handler call is refused");
    return false;
  }
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_linked) {
      Log("connect while linked is refused");
      return false;
    }
  }
  if (!LoadClient()) return false;
  const int usePort = EffectivePort(port);
  // A link that ended leaves its worker waiting; it is joined before the next one starts.
  m_client->DisConnnect();
  std::weak_ptr<BridgeLink> weak = shared_from_this();
  m_client->Config([weak](std::string message, bool timedOut, std::string error) {
    if (auto self = weak.lock()) self->OnReceive(message, timedOut, error);
  });
  {
    // Linked before the worker starts, so that a handler may send from its first call.
    std::lock_guard<std::mutex> guard(m_lock);
    m_ended = false;
    m_greeted = false;
    m_linked = true;
  }
  if (!m_client->Connnect(host, usePort, path, kKeepAliveMs)) {
    Log("no link to " + host + ":" + std::to_string(usePort));
    std::lock_guard<std::mutex> guard(m_lock);
    m_linked = false;
    m_ended = true;
    return false;
  }
  return true;
}

bool BridgeLink::Linked() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_linked;
}

bool BridgeLink::Queue(const std::string& frame, const char* what) {
  if (!Linked()) {
    Log(std::string(what) + " dropped: not linked");
    return false;
  }
  if (!m_client->SendMsg(frame)) {
    Log(std::string(what) + " dropped: the send queue is full");
    return false;
  }
  return true;
}

bool BridgeLink::Command(const std::string& name, const std::string& data, char** reply, int timeoutMs) {
  long long id = 0;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_linked) {
      Log("command dropped: not linked");
      return false;
    }
    id = ++m_nextId;
    m_pending[id] = Pending();
  }
  bool answered = false;
  if (Queue(CommandFrame(id, name, data), "command")) {
    if (OnWorker()) {
      // The reply would arrive on this very thread, after this call.
      Log("command sent from a handler call; its reply cannot be awaited there");
    } else {
      std::unique_lock<std::mutex> guard(m_lock);
      answered = m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                                    [&] { return m_pending[id].answered || !m_linked; }) &&
                 m_pending[id].answered;
      if (answered) {
        m_lastReply = m_pending[id].reply;
        if (reply) *reply = &m_lastReply[0];
      }
    }
  }
  std::lock_guard<std::mutex> guard(m_lock);
  m_pending.erase(id);
  return answered;
}

void BridgeLink::Close() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_linked = false;
    // The caller's own close: no onClose follows.
    m_ended = true;
  }
  m_changed.notify_all();
  if (OnWorker()) {
    // From a handler call the worker only stops after this pass (joined on the next connect or
    // when the connector is freed).
    if (m_client) m_client->DisConnnect();
    return;
  }
  std::lock_guard<std::mutex> client(m_clientLock);
  if (m_client) m_client->DisConnnect();
}

void BridgeLink::OnReceive(const std::string& message, bool timedOut, const std::string& error) {
  m_worker.store(std::this_thread::get_id());
  t_inCallback = true;
  ITessaryMessageHandler* handler = m_handler.load();
  bool greet = false;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_ended) return;
    greet = !m_greeted;
    m_greeted = true;
  }
  if (greet && handler) handler->onConnected();
  if (!message.empty()) Dispatch(message, handler);
  if (!error.empty() && !timedOut) LinkEnded(handler);
}

void BridgeLink::Dispatch(const std::string& message, ITessaryMessageHandler* handler) {
  // The message client hands on the payload of the service's close frame too: a close code,
  // never a JSON text. The link's end follows.
  if (message.size() >= 2 && message[0] != '{') {
    const int code = (static_cast<unsigned char>(message[0]) << 8) | static_cast<unsigned char>(message[1]);
    if (code >= kFirstCloseCode && code <= kLastCloseCode) {
      Log("the service closes the link (code " + std::to_string(code) + ")");
      return;
    }
  }
  const InFrame in = ParseFrame(message);
  switch (in.kind) {
    case InFrame::Kind::Message:
      if (handler) handler->onMessage(in.name.c_str(), in.data.c_str());
      return;
    case InFrame::Kind::Forward:
      if (handler) handler->onForward(in.name.c_str(), in.data.c_str());
      return;
    case InFrame::Kind::Command: {
      char* reply = nullptr;
      if (handler) handler->onCommand(in.name.c_str(), in.data.c_str(), &reply);
      if (reply && in.hasId) Queue(ReplyFrame(in.id, reply), "reply");
      return;
    }
    case InFrame::Kind::Reply: {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = in.hasId ? m_pending.find(in.id) : m_pending.end();
        if (it == m_pending.end()) return;  // late or unasked: nobody waits for it
        it->second.answered = true;
        it->second.reply = in.data;
      }
      m_changed.notify_all();
      return;
    }
    case InFrame::Kind::Junk:
      // The frame may carry user data: only its length is logged.
      Log("ignored a frame of " + std::to_string(message.size()) + " bytes: " + in.why);
      return;
  }
}

void BridgeLink::LinkEnded(ITessaryMessageHandler* handler) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_ended) return;
    m_ended = true;
    m_linked = false;
  }
  m_changed.notify_all();
  if (handler) handler->onClose();
}

}  // namespace bridgekit
