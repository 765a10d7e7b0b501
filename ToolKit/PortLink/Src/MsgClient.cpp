#include "ToolKit/PortLink/Src/MsgClient.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/StreamCopier.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"
#include "base/ModuleExport.h"
#include "base/ModuleSetup.h"

namespace {

const char* const kModuleKey = "TOOLKIT/PORTLINK";
const char* const kModuleBaseName = "CLIENT";
const std::uint32_t kQueueSlots = 1024;
const int kReceiveTimeoutMs = 20;
// A frame announcing more than this is refused before its payload is read, so a peer cannot make
// the worker allocate without bound.
const int kMaxFrameSize = 16 * 1024 * 1024;
// Bounds the connect, each send and each receive wait of PostMsg.
const long kPostTimeoutSeconds = 5;
const std::size_t kBodyPiece = 8192;
const Poco::Timespan::TimeDiff kMicrosPerMilli = 1000;

const char* const kClosedText = "Server websocket has been shut down or close the connection";

}  // namespace

MsgClient::MsgClient() : m_queue(kQueueSlots) {}

MsgClient::~MsgClient() {
  OLMAR_GUARD_VOID_KEY(LogKey(), [&] { Destory(); });
}

std::string MsgClient::LogKey() noexcept {
  try {
    std::lock_guard<std::mutex> lock(m_logMutex);
    return m_logKey;
  } catch (...) {
    return std::string();
  }
}

void MsgClient::SetLogInfo(std::string logDir, std::string logName, std::string suffix, bool ownFile) {
  OLMAR_GUARD_VOID_KEY(LogKey(), [&] {
    std::string key =
        SystemTool::RegisterToolModuleLog(pSysLog, logDir, logName, kModuleKey, kModuleBaseName, suffix, ownFile);
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_logKey = std::move(key);
  });
}

bool MsgClient::Config(MsgCallback callback) {
  return OLMAR_GUARD_KEY(LogKey(), false, [&] {
    m_callback = std::move(callback);
    return true;
  });
}

bool MsgClient::Connnect(std::string ip, int port, std::string path, int timeout) {
  const char* const op = __func__;
  return OLMAR_GUARD_KEY(LogKey(), false, [&] {
    if (ip.empty()) {
      OLOG_AT_IN(op, 4, LogKey(), false, "Http server ip is empty!!");
      return false;
    }
    if (m_worker.OnOwnThread()) {
      // From the callback the running worker could neither be joined nor replaced.
      OLOG_AT_IN(op, 4, LogKey(), false, "Connnect called on the message worker is refused");
      return false;
    }
    m_ip = ip;
    m_port = port;
    m_path = path;
    m_keepAliveMs = timeout;
    DisConnnect();
    if (!CreateWebSocket()) return false;
    try {
      CreateMsgTask();
    } catch (const std::exception& e) {
      OLOG_AT_IN(op, 4, LogKey(), false, "Failed to start the message worker: [%s]", e.what());
      DestroyWebSocket();
      return false;
    }
    return true;
  });
}

bool MsgClient::DisConnnect() {
  const char* const op = __func__;
  return OLMAR_GUARD_KEY(LogKey(), false, [&] {
    m_worker.RequestStop();
    if (m_worker.OnOwnThread()) {
      // Called from the callback: the worker cannot join itself and still uses the socket, so it
      // only stops after this pass; the next Connnect or DisConnnect joins it.
      OLOG_AT_IN(op, 4, LogKey(), false, "DisConnnect called on the message worker; the worker stops after this pass");
      return true;
    }
    DestroyMsgTask();
    DestroyWebSocket();
    return true;
  });
}

bool MsgClient::SendMsg(std::string text) {
  const char* const op = __func__;
  return OLMAR_GUARD_KEY(LogKey(), false, [&] {
    if (text.empty()) {
      OLOG_AT_IN(op, 4, LogKey(), false, "Msg is empty!!");
      return false;
    }
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // A full queue drops the text: the caller must know it was not taken.
    return m_queue.Push(text);
  });
}

bool MsgClient::CreateWebSocket() {
  if (m_ip.empty()) {
    OLOG_AT(4, LogKey(), false, "Http client ip is empty!!");
    return false;
  }
  try {
    Poco::Net::HTTPClientSession session(m_ip, static_cast<Poco::UInt16>(m_port));
    session.setKeepAlive(true);
    session.setKeepAliveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(m_keepAliveMs) * kMicrosPerMilli));
    // An empty request target is not a valid request line; the root path stands in for it.
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, m_path.empty() ? "/" : m_path,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentType("text/plain");
    Poco::Net::HTTPResponse response;
    auto socket = std::make_unique<Poco::Net::WebSocket>(session, request, response);
    socket->setMaxPayloadSize(kMaxFrameSize);
    m_socket = std::move(socket);
    return true;
  } catch (const Poco::Exception&) {
  } catch (const std::exception&) {
  }
  return false;
}

void MsgClient::CreateMsgTask() {
  m_link = Link::Open;
  // Joined before every start, so a refusal here means a worker that could not be joined.
  if (!m_worker.Start([this] { Run(); })) throw std::runtime_error("the previous message worker still runs");
}

void MsgClient::Run() {
  // Nothing leaves the thread: a failing pass costs one record and the worker goes on.
  while (!m_worker.StopRequested()) {
    OLMAR_GUARD_VOID_KEY(LogKey(), [&] {
      if (m_link == Link::Ended) {
        // The connection is gone and was reported once: wait as long as a receive would, so the
        // loop neither spins nor eats the queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(kReceiveTimeoutMs));
        return;
      }
      ReceiveDataFromRemote();
      if (m_link == Link::Open) SendDataToRemote();
    });
  }
  OLOG_AT(2, LogKey(), false, "Exit msg module loop!!");
}

void MsgClient::DestroyMsgTask() { m_worker.Stop(); }

void MsgClient::DestroyWebSocket() {
  if (!m_socket) return;
  try {
    m_socket->close();
  } catch (...) {
    // Closing a broken socket may fail; it is dropped either way.
  }
  m_socket.reset();
}

void MsgClient::Destory() {
  if (m_shutDown) return;
  m_shutDown = true;
  DestroyMsgTask();
  DestroyWebSocket();
}

void MsgClient::ReceiveDataFromRemote() {
  std::string message;
  std::string error;
  bool timedOut = false;
  RecevSocketMsg(message, kReceiveTimeoutMs, timedOut, error);
  if (!m_callback) return;
  // A throwing callback costs one record; the worker goes on.
  OLMAR_GUARD_VOID_KEY(LogKey(), [&] { m_callback(message, timedOut, error); });
}

void MsgClient::SendDataToRemote() {
  {
    // One hold of the mutex takes the whole queue, behind what an earlier pass left unsent.
    std::lock_guard<std::mutex> lock(m_queueMutex);
    while (!m_queue.Empty()) m_unsent.push_back(std::move(m_queue.Pop()));
  }
  // A stop request ends the batch early; the rest waits for the next connection.
  while (!m_unsent.empty() && !m_worker.StopRequested()) {
    std::string text = std::move(m_unsent.front());
    m_unsent.pop_front();
    if (!SendSocketMsg(std::move(text))) {
      // A frame may have gone out in part: nothing more fits into this stream. The texts behind
      // the failed one stay for the next connection; the receive step reports the end.
      m_link = Link::Closing;
      return;
    }
  }
}

void MsgClient::RecevSocketMsg(std::string& message, int timeoutMs, bool& timedOut, std::string& error) {
  if (!m_socket) {
    OLOG_AT(4, LogKey(), false, "Websocket client == nullptr!");
    return;
  }
  message.clear();
  error.clear();
  timedOut = false;
  try {
    m_socket->setReceiveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(timeoutMs) * kMicrosPerMilli));
    Poco::Buffer<char> buffer(0);
    int flags = 0;
    const int n = m_socket->receiveFrame(buffer, flags);
    if (n > 0) {
      message.assign(buffer.begin(), static_cast<std::size_t>(n));
    } else if (n == 0 && flags == 0) {
      error = kClosedText;
      m_link = Link::Ended;
    }
    // After its close frame the server takes no more texts: keep reading until the connection
    // ends, but send nothing into it.
    if ((flags & Poco::Net::WebSocket::FRAME_OP_BITMASK) == Poco::Net::WebSocket::FRAME_OP_CLOSE &&
        m_link == Link::Open) {
      m_link = Link::Closing;
    }
  } catch (const Poco::TimeoutException&) {
    timedOut = true;
    error = "Timeout for client receiving";
  } catch (const Poco::Exception& e) {
    // A reset, a broken frame or a refused frame size: the stream can no longer be read in step.
    error = "Client receive error:" + std::to_string(e.code()) + ", " + e.displayText();
    m_link = Link::Ended;
  } catch (const std::exception& e) {
    error = std::string("Client std receive error:") + e.what();
    m_link = Link::Ended;
  } catch (...) {
    const int err = errno;
    error = "Client system receive error:" + std::to_string(err) + ", err msg=" + std::strerror(err);
    m_link = Link::Ended;
  }
}

bool MsgClient::SendSocketMsg(std::string text) {
  if (text.empty()) return true;
  if (!m_socket) {
    OLOG_AT(4, LogKey(), false, "Websocket client == nullptr!");
    return false;
  }
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    // Refused before anything reaches the wire: the connection stays usable.
    OLOG_AT(4, LogKey(), false, "Websocket msg of [%d] bytes is too large to send", text.size());
    return true;
  }
  try {
    const int sent = m_socket->sendFrame(text.data(), static_cast<int>(text.size()), Poco::Net::WebSocket::FRAME_TEXT);
    if (sent >= static_cast<int>(text.size())) return true;
    OLOG_AT(4, LogKey(), false, "Wesocket has sent [%d] data but src data len = [%d]", sent, text.size());
  } catch (const Poco::Net::WebSocketException& e) {
    OLOG_AT(4, LogKey(), false, "Failed to send data by websocket as to code:[%d] reason:[%s]-[%s]", e.code(), e.name(),
            e.displayText());
  } catch (const Poco::Exception& e) {
    OLOG_AT(4, LogKey(), false, "Failed to send data by websocket: [%s]", e.displayText());
  } catch (const std::exception& e) {
    OLOG_AT(4, LogKey(), false, "Failed to send data by websocket: [%s]", e.what());
  } catch (...) {
    OLOG_AT(4, LogKey(), false, "Failed to send data by websocket: unknown error");
  }
  return false;
}

void MsgClient::AddData(std::string text) {
  if (text.empty()) return;
  std::lock_guard<std::mutex> lock(m_queueMutex);
  m_queue.Push(text);
}

std::string MsgClient::GetData() {
  std::lock_guard<std::mutex> lock(m_queueMutex);
  if (m_queue.Empty()) return std::string();
  return m_queue.Pop();
}

void MsgClient::Initialize() {}

bool MsgClient::PostMsg(std::string url, std::string body, std::string& response) {
  const char* const op = __func__;
  return OLMAR_GUARD_KEY(LogKey(), false, [&] {
    if (url.empty()) {
      OLOG_AT_IN(op, 4, LogKey(), false, "Http server url is empty!!");
      return false;
    }
    if (body.empty()) {
      OLOG_AT_IN(op, 4, LogKey(), false, "Request body is empty!!");
      return false;
    }
    OLOG_AT_IN(op, 2, LogKey(), false, "Http client url = [%s]", url);

    std::string failure;
    try {
      Poco::URI uri(url);
      // The request always goes in plain HTTP: a URL asking for anything else is refused rather than
      // sent in the clear.
      if (uri.getScheme() != "http") {
        failure = "Unsupported URL scheme [" + uri.getScheme() + "], only http is allowed";
      } else {
        Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
        session.setKeepAlive(true);
        session.setTimeout(Poco::Timespan(kPostTimeoutSeconds, 0));

        std::string target = uri.getPathAndQuery();
        if (target.empty()) target = "/";
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, target, Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentType("text/plain");
        request.setContentLength64(static_cast<Poco::Int64>(body.size()));

        std::ostream& out = session.sendRequest(request);
        // Stream failures rethrow the network error instead of ending quietly.
        out.exceptions(std::ios::badbit);
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        out.flush();

        Poco::Net::HTTPResponse reply;
        std::istream& in = session.receiveResponse(reply);
        std::cout << "result:" << static_cast<int>(reply.getStatus()) << ", reason:" << reply.getReason() << "\n";
        OLOG_AT_IN(op, 2, LogKey(), false, "Http client res code = [%d] and res msg = [%s]",
                   static_cast<int>(reply.getStatus()), reply.getReason());

        in.exceptions(std::ios::badbit);
        const std::size_t before = response.size();
        Poco::StreamCopier::copyToString(in, response, kBodyPiece);
        const std::size_t received = response.size() - before;
        // A body cut short is a failed exchange, not a short answer.
        if (reply.hasContentLength() && static_cast<Poco::Int64>(received) != reply.getContentLength64()) {
          failure = "Incomplete response body: received " + std::to_string(received) + " of " +
                    std::to_string(reply.getContentLength64()) + " bytes";
        } else {
          // The body may carry user data: only its length is shown.
          std::cout << "recv : " << received << " bytes\n";
          OLOG_AT_IN(op, 2, LogKey(), false, "Http client receive respond msg length = [%d]", received);
          return true;
        }
      }
    } catch (const Poco::Exception& e) {
      failure = e.displayText();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    std::cout << "Http client send data's error:" << failure << std::endl;
    OLOG_AT_IN(op, 4, LogKey(), false, "Http client send data's error = [%s]", failure);
    return false;
  });
}

OLMAR_EXPORT IMsgClient* CreateModule() {
  return OLMAR_GUARD(static_cast<IMsgClient*>(nullptr),
                     []() -> IMsgClient* { return std::make_unique<MsgClient>().release(); });
}

OLMAR_EXPORT void DestoryModule(IMsgClient* module) {
  // A null pointer is ignored; the object goes through its virtual destructor.
  OLMAR_GUARD_VOID([&] { std::unique_ptr<IMsgClient> owned(module); });
}
