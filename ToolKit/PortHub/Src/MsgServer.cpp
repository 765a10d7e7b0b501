/*
 * Keeps a slot for each registered client and gets texts to them by two routes: the calling thread
 * writes to the socket itself, or the text waits in the slot until the connection collects it with
 * GetMsg or GetAllMsgs. Queued texts and status changes notify the client's waker, so its
 * connection looks again. The client mutex guards the slots, and LogKey takes the log mutex inside
 * it, so code holding the log mutex must not ask for the client mutex. The status mutex is
 * released before the client mutex is taken.
 */
#include "ToolKit/PortHub/Src/MsgServer.h"

#include <chrono>
#include <thread>
#include <utility>

#include "ToolKit/PortHub/Src/AppServer.h"
#include "ToolKit/PortHub/Src/ClientSender.h"
#include "ToolKit/PortHub/Src/ClientWaker.h"
#include "ToolKit/PortHub/Src/PortHubLog.h"
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleSetup.h"
#include "base/Redact.h"

namespace {

const char* const kModuleBaseName = "SERVER";
// Stop lets every connection loop see the status before the HTTP server goes down.
const int kStopGraceMs = 50;
// The HTTP server library the module is built with, as the version text names it.
const int kVersionParts[] = {1, 11, 2, 0};

}  // namespace

MsgServer::MsgServer() { Initialize(); }

MsgServer::~MsgServer() {
  OLMAR_GUARD_VOID_KEY(LogKey(), [&] { Destory(); });
}

void MsgServer::Initialize() { CreateAppServer(); }

void MsgServer::CreateAppServer() {
  m_appServer = std::make_unique<AppServer>(this);
  m_appServer->Config(m_param);
}

void MsgServer::DestoryAppServer() { m_appServer.reset(); }

void MsgServer::Destory() {
  if (m_destroyed) return;
  m_destroyed = true;
  // Connection loops end at their next pass; destroying the HTTP server waits for them.
  SetServerStatus(Stopped);
  // The HTTP side holds a pointer to this object, so it must go while the other members still
  // exist. Members are destroyed in reverse order of declaration and m_appServer is declared
  // first, so without this call it would outlive the mutexes and the client map.
  DestoryAppServer();
}

std::string MsgServer::LogKey() {
  std::lock_guard<std::mutex> lock(m_logMutex);
  return m_logKey;
}

void MsgServer::SetLogInfo(std::string logDir, std::string logName, std::string suffix, bool ownFile) {
  OLMAR_GUARD_VOID_KEY(LogKey(), [&] {
    std::string key = SystemTool::RegisterToolModuleLog(pSysLog, logDir, logName, PortHub::kModuleKey,
                                                        kModuleBaseName, suffix, ownFile);
    {
      std::lock_guard<std::mutex> lock(m_logMutex);
      m_logKey = key;
    }
    if (m_appServer) m_appServer->SetLogInfo(key);
  });
}

void MsgServer::Config(ServerParam param) {
  OLMAR_GUARD_VOID_KEY(LogKey(), [&] {
    // Kept as well as passed on, because CreateAppServer configures a new AppServer from m_param.
    m_param = param;
    if (m_appServer) m_appServer->Config(m_param);
  });
}

bool MsgServer::Start() {
  return OLMAR_GUARD_KEY(LogKey(), false, [&] {
    if (!m_appServer) return false;
    // Checked before the status is touched, so a refused start leaves the status as it was.
    if (m_appServer->HasStopped()) {
      OLOG_AT(4, LogKey(), false, "Start refused: the server has been stopped and is not started again");
      return false;
    }
    // Set before the server starts, so a connection that arrives during the start does not read
    // Stopped. A non-zero result puts Stopped back.
    SetServerStatus(Running);
    if (StartServer() != 0) {
      SetServerStatus(Stopped);
      return false;
    }
    return true;
  });
}

int MsgServer::StartServer() { return m_appServer ? m_appServer->Start() : AppServer::kRunRefused; }

bool MsgServer::Pause() {
  return OLMAR_GUARD_KEY(LogKey(), false, [&] {
    // Texts are still accepted while paused: AddMsg queues them instead of writing them, and they
    // count towards each client's byte limit.
    SetServerStatus(Paused);
    return true;
  });
}

bool MsgServer::Resume() {
  return OLMAR_GUARD_KEY(LogKey(), false, [&] {
    SetServerStatus(Resumed);
    return true;
  });
}

bool MsgServer::Stop() {
  return OLMAR_GUARD_KEY(LogKey(), false, [&] {
    SetServerStatus(Stopped);
    std::this_thread::sleep_for(std::chrono::milliseconds(kStopGraceMs));
    if (m_appServer) m_appServer->Stop();
    return true;
  });
}

void MsgServer::SendMsg(std::string text) {
  OLMAR_GUARD_VOID_KEY(LogKey(), [&] { AddMsg(text); });
}

// The shared pointers keep the sender and waker alive if the client unregisters after the client
// mutex is released. The claim is declared last so that it is destroyed first, before the sender
// it was taken from.
struct MsgServer::DirectSend {
  std::string clientId;
  std::shared_ptr<ClientSender> sender;
  std::shared_ptr<ClientWaker> waker;
  ClientSender::Claim claim;
};

// A text for a client with nothing queued and no send running goes out from here: no thread of
// the connection has to wake for it. Otherwise it joins the queue behind the others.
void MsgServer::AddMsg(const std::string& text) {
  if (text.empty()) return;
  const MsgServerStatusEnum status = GetServerStatus();
  const bool sending = status != Stopped && status != Paused;
  std::vector<DirectSend> sends;
  {
    std::lock_guard<std::mutex> lock(m_clientMutex);
    for (auto& client : m_clients) {
      ClientSlot& slot = client.second;
      if (slot.dropped) continue;
      // The queue must be empty, or this text would overtake the ones already waiting. The claim
      // is taken under the client mutex and held until the text is written or back in the queue,
      // which keeps the order for that client.
      if (sending && slot.queue.empty() && slot.sender) {
        ClientSender::Claim claim = slot.sender->TryClaim();
        if (claim.owns_lock()) {
          sends.push_back(DirectSend{client.first, slot.sender, slot.waker, std::move(claim)});
          continue;
        }
      }
      Enqueue(client.first, slot, text, false);
    }
  }
  // Called after the lock's scope has ended: SendDirect takes the client mutex itself, and a slow
  // socket must not hold up the other users of the registry.
  if (!sends.empty()) SendDirect(text, sends);
}

void MsgServer::SendDirect(const std::string& text, std::vector<DirectSend>& sends) {
  const std::string key = LogKey();
  for (DirectSend& send : sends) {
    const ClientSender::DirectResult result = send.sender->SendDirect(send.claim, text);
    if (result == ClientSender::DirectResult::NotSent) {
      // Still claimed: no later text can be written before this one is back in the queue.
      std::lock_guard<std::mutex> lock(m_clientMutex);
      // The registry may have changed while the mutex was free. Comparing the sender tells this
      // connection from a later one registered under the same id. The text goes to the front
      // because whatever was queued meanwhile came after it.
      auto it = m_clients.find(send.clientId);
      if (it != m_clients.end() && it->second.sender == send.sender && !it->second.dropped)
        Enqueue(send.clientId, it->second, text, true);
    } else {
      if (result != ClientSender::DirectResult::Failed)
        OLOG_AT(2, key, false, "SERVICE: Client[%s],Data[%s]", send.clientId, SystemTool::DescribeBody(text.size()));
      // The connection writes the rest of the frame, or finds its socket broken, and ends.
      if (result != ClientSender::DirectResult::Sent && send.waker) send.waker->Notify();
    }
    send.claim.unlock();
  }
}

void MsgServer::Enqueue(const std::string& clientId, ClientSlot& slot, const std::string& text, bool front) {
  // Written as a subtraction so that a huge size cannot overflow a sum; queuedBytes never passes
  // the limit, so the difference does not wrap. With 16777000 of the 16777216 bytes used, a text
  // of 216 bytes still fits and one of 217 drops the client.
  if (text.size() > kMaxQueuedBytes - slot.queuedBytes) {
    DropClient(clientId, slot, text.size());
    return;
  }
  if (front) slot.queue.push_front(text);
  else slot.queue.push_back(text);
  slot.queuedBytes += text.size();
  if (slot.waker) slot.waker->Notify();
}

void MsgServer::DropClient(const std::string& clientId, ClientSlot& slot, std::size_t textSize) {
  OLOG_AT(3, LogKey(), false,
          "Client[%s] has %d bytes queued and a text of %d bytes would pass the limit of %d: closing its connection",
          clientId, slot.queuedBytes, textSize, kMaxQueuedBytes);
  // The slot stays in the map with this flag set, so AddMsg skips the client until
  // UnRegisterClient removes it.
  slot.dropped = true;
  // Swapping with a temporary hands the queue's storage to an object that dies at once; clear()
  // could keep part of it allocated.
  std::deque<std::string>().swap(slot.queue);
  slot.queuedBytes = 0;
  if (slot.waker) slot.waker->Drop();
}

std::string MsgServer::GetVersion() {
  return OLMAR_GUARD_KEY(LogKey(), std::string(), [&] {
    std::string text = "poco-";
    for (std::size_t i = 0; i < sizeof(kVersionParts) / sizeof(kVersionParts[0]); ++i) {
      if (i > 0) text += ".";
      text += std::to_string(kVersionParts[i]);
    }
    return text + "-release";
  });
}

MsgServerStatusEnum MsgServer::GetServerStatus() {
  std::lock_guard<std::mutex> lock(m_statusMutex);
  return m_status;
}

void MsgServer::SetServerStatus(MsgServerStatusEnum status) {
  {
    std::lock_guard<std::mutex> lock(m_statusMutex);
    m_status = status;
  }
  // Connections waiting on their waker would otherwise not notice the new status until something
  // else woke them.
  WakeAllClients();
}

void MsgServer::WakeAllClients() {
  std::lock_guard<std::mutex> lock(m_clientMutex);
  for (auto& client : m_clients)
    if (client.second.waker) client.second.waker->Notify();
}

void MsgServer::HandleMsg(const std::string& request, std::string& response) {
  SystemTool::EventArgs args;
  args.request = request;
  // A void* keeps no type, so the cast goes through IMsgServer first: the sender is then the same
  // address CreateModule gave the host. Fire must finish before args.response is read, since args
  // lives on this stack frame.
  Fire(static_cast<void*>(static_cast<IMsgServer*>(this)), kClientTextEvent, &args);
  response = args.response;
}

bool MsgServer::GetMsg(const std::string& clientId, std::string& msg) {
  std::lock_guard<std::mutex> lock(m_clientMutex);
  auto it = m_clients.find(clientId);
  if (it == m_clients.end() || it->second.queue.empty()) return false;
  msg = std::move(it->second.queue.front());
  it->second.queue.pop_front();
  // The size is read from msg because the queue's own string has been moved from. On a false
  // return msg is left unchanged.
  it->second.queuedBytes -= msg.size();
  return true;
}

bool MsgServer::GetAllMsgs(const std::string& clientId, std::deque<std::string>& msgs) {
  std::lock_guard<std::mutex> lock(m_clientMutex);
  auto it = m_clients.find(clientId);
  if (it == m_clients.end() || it->second.queue.empty()) return false;
  // Texts are appended in queue order, after anything msgs already holds. Taking them all under
  // one lock means none can slip in between the copy and the clear.
  for (auto& text : it->second.queue) msgs.push_back(std::move(text));
  it->second.queue.clear();
  it->second.queuedBytes = 0;
  return true;
}

std::shared_ptr<ClientWaker> MsgServer::GetClientWaker(const std::string& clientId) {
  std::lock_guard<std::mutex> lock(m_clientMutex);
  auto it = m_clients.find(clientId);
  return it == m_clients.end() ? nullptr : it->second.waker;
}

void MsgServer::AttachSender(const std::string& clientId, std::shared_ptr<ClientSender> sender) {
  std::lock_guard<std::mutex> lock(m_clientMutex);
  auto it = m_clients.find(clientId);
  // A client that has already unregistered is ignored, and the sender is released with the
  // parameter.
  if (it != m_clients.end()) it->second.sender = std::move(sender);
}

bool MsgServer::RegisterClient(const std::string& clientId) {
  std::lock_guard<std::mutex> lock(m_clientMutex);
  // Registering a known id again succeeds and changes nothing: its queue, waker and sender stay.
  if (m_clients.count(clientId) > 0) return true;
  ClientSlot slot;
  slot.waker = std::make_shared<ClientWaker>();
  m_clients.emplace(clientId, std::move(slot));
  OLOG_AT(2, LogKey(), false, "Register client[%s], and current client count is[%d]", clientId, m_clients.size());
  LogActiveClients();
  return true;
}

bool MsgServer::UnRegisterClient(const std::string& clientId) {
  std::lock_guard<std::mutex> lock(m_clientMutex);
  auto it = m_clients.find(clientId);
  if (it == m_clients.end()) return true;
  // Texts still queued are discarded with the slot. A direct send in progress holds its own
  // pointers and finds no matching slot afterwards.
  m_clients.erase(it);
  OLOG_AT(2, LogKey(), false, "UnRegister client[%s], and current client count is[%d]", clientId, m_clients.size());
  LogActiveClients();
  return true;
}

void MsgServer::LogActiveClients() {
  for (const auto& client : m_clients) OLOG_AT(2, LogKey(), false, "Client[%s] is activated", client.first);
}
