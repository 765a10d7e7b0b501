#include "ToolKit/PortLink/Src/MsgClient.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <system_error>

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
#include "base/ModuleExport.h"

namespace {

const char* const kModuleKey = "TOOLKIT/PORTLINK";
const std::uint64_t kRotationSize = 10485760;
const std::uint64_t kTotalSize = 104857600;
const std::uint32_t kQueueSlots = 1024;
const int kReceiveTimeoutMs = 20;
// A frame announcing more than this is refused before its payload is read, so a peer cannot make
// the worker allocate without bound.
const int kMaxFrameSize = 16 * 1024 * 1024;
// Bounds the connect, each send and each receive wait of PostMsg.
const long kPostTimeoutSeconds = 5;
const std::size_t kBodyPiece = 8192;

const char* const kClosedText = "Server websocket has been shut down or close the connection";

}  // namespace

// Every record carries the key SetLogInfo chose, copied under the log mutex.
#define MSG_LOG(level, ...) OLOG_AT(level, LogKey(), false, __VA_ARGS__)

MsgClient::MsgClient() : m_queue(kQueueSlots) {}

MsgClient::~MsgClient() { Destory(); }

std::string MsgClient::LogKey() {
  std::lock_guard<std::mutex> lock(m_logMutex);
  return m_logKey;
}

void MsgClient::SetLogInfo(std::string logDir, std::string logName, std::string suffix, bool ownFile) {
  std::string key;
  std::string moduleName = "CLIENT";
  if (!ownFile) {
    key = logDir + "/" + logName;
    moduleName += "-" + suffix;
  }
  {
    std::lock_guard<std::mutex> lock(m_logMutex);
    m_logKey = key;
  }
  if (!pSysLog) return;
  // No exception may cross the module boundary, whatever the logger throws.
  try {
    pSysLog->Init(logDir, logName, kModuleKey, moduleName, kRotationSize, kTotalSize, 1, false);
  } catch (const std::exception& e) {
    std::cout << "Error:" << e.what() << std::endl;
  } catch (...) {
    std::cout << "Error:unknown exception" << std::endl;
  }
}

bool MsgClient::Config(MsgCallback callback) {
  m_callback = std::move(callback);
  return true;
}

bool MsgClient::Connnect(std::string ip, int port, std::string path, int timeout) {
  if (ip.empty()) {
    MSG_LOG(4, "Http server ip is empty!!");
    return false;
  }
  if (m_worker.joinable() && m_worker.get_id() == std::this_thread::get_id()) {
    // From the callback the running worker could neither be joined nor replaced.
    MSG_LOG(4, "Connnect called on the message worker is refused");
    return false;
  }
  m_ip = ip;
  m_port = port;
  m_path = path;
  m_keepAliveMs = timeout;
  DisConnnect();
  ResetPara();
  if (!CreateWebSocket()) return false;
  try {
    CreateMsgTask();
  } catch (const std::exception& e) {
    MSG_LOG(4, "Failed to start the message worker: [%s]", e.what());
    DestroyWebSocket();
    return false;
  }
  return true;
}

bool MsgClient::DisConnnect() {
  ExitTask();
  if (m_worker.joinable() && m_worker.get_id() == std::this_thread::get_id()) {
    // Called from the callback: the worker cannot join itself and still uses the socket, so it
    // only stops after this pass; the next Connnect or DisConnnect joins it.
    MSG_LOG(4, "DisConnnect called on the message worker; the worker stops after this pass");
    return true;
  }
  DestroyMsgTask();
  DestroyWebSocket();
  return true;
}

bool MsgClient::SendMsg(std::string text) {
  if (text.empty()) {
    MSG_LOG(4, "Msg is empty!!");
    return false;
  }
  try {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    // A full queue drops the text: the caller must know it was not taken.
    return m_queue.Push(text);
  } catch (const std::exception& e) {
    MSG_LOG(4, "Failed to queue msg: [%s]", e.what());
    return false;
  }
}

bool MsgClient::CreateWebSocket() {
  if (m_ip.empty()) {
    MSG_LOG(4, "Http client ip is empty!!");
    return false;
  }
  try {
    Poco::Net::HTTPClientSession session(m_ip, static_cast<Poco::UInt16>(m_port));
    session.setKeepAlive(true);
    session.setKeepAliveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(m_keepAliveMs) * 1000));
    // An empty request target is not a valid request line; the root path stands in for it.
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, m_path.empty() ? "/" : m_path,
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentType("text/plain");
    Poco::Net::HTTPResponse response;
    std::unique_ptr<Poco::Net::WebSocket> socket(new Poco::Net::WebSocket(session, request, response));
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
  m_worker = std::thread(&MsgClient::Run, this);
}

void MsgClient::Run() {
  // Nothing may leave the thread function.
  try {
    while (!m_exit.load()) {
      if (m_link == Link::Ended) {
        // The connection is gone and was reported once: wait as long as a receive would, so the
        // loop neither spins nor eats the queue.
        std::this_thread::sleep_for(std::chrono::milliseconds(kReceiveTimeoutMs));
        continue;
      }
      ReceiveDataFromRemote();
      if (m_link == Link::Open) SendDataToRemote();
    }
  } catch (const std::exception& e) {
    MSG_LOG(4, "Msg module loop failed: [%s]", e.what());
  } catch (...) {
    MSG_LOG(4, "Msg module loop failed with an unknown exception");
  }
  MSG_LOG(2, "Exit msg module loop!!");
}

void MsgClient::ExitTask() { m_exit.store(true); }

void MsgClient::ResetPara() { m_exit.store(false); }

void MsgClient::DestroyMsgTask() {
  ExitTask();
  if (!m_worker.joinable()) return;
  try {
    m_worker.join();
  } catch (const std::system_error& e) {
    MSG_LOG(4, "Failed to join the message worker: [%s]", e.what());
  }
}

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
  try {
    m_callback(message, timedOut, error);
  } catch (const std::exception& e) {
    MSG_LOG(4, "Msg callback threw: [%s]", e.what());
  } catch (...) {
    MSG_LOG(4, "Msg callback threw an unknown exception");
  }
}

void MsgClient::SendDataToRemote() { SendSocketMsg(GetData()); }

void MsgClient::RecevSocketMsg(std::string& message, int timeoutMs, bool& timedOut, std::string& error) {
  if (!m_socket) {
    MSG_LOG(4, "Websocket client == nullptr!");
    return;
  }
  message.clear();
  error.clear();
  timedOut = false;
  try {
    m_socket->setReceiveTimeout(Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(timeoutMs) * 1000));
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

void MsgClient::SendSocketMsg(std::string text) {
  if (text.empty()) return;
  if (!m_socket) {
    MSG_LOG(4, "Websocket client == nullptr!");
    return;
  }
  if (text.size() > static_cast<std::size_t>(INT_MAX)) {
    MSG_LOG(4, "Websocket msg of [%d] bytes is too large to send", text.size());
    return;
  }
  try {
    const int sent = m_socket->sendFrame(text.data(), static_cast<int>(text.size()), Poco::Net::WebSocket::FRAME_TEXT);
    if (sent < static_cast<int>(text.size())) {
      MSG_LOG(4, "Wesocket has sent [%d] data but src data len = [%d]", sent, text.size());
    }
  } catch (const Poco::Net::WebSocketException& e) {
    MSG_LOG(4, "Failed to send data by websocket as to code:[%d] reason:[%s]-[%s]", e.code(), e.name(),
            e.displayText());
  } catch (const Poco::Exception& e) {
    MSG_LOG(4, "Failed to send data by websocket: [%s]", e.displayText());
  } catch (const std::exception& e) {
    MSG_LOG(4, "Failed to send data by websocket: [%s]", e.what());
  } catch (...) {
    MSG_LOG(4, "Failed to send data by websocket: unknown error");
  }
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
  if (url.empty()) {
    MSG_LOG(4, "Http server url is empty!!");
    return false;
  }
  if (body.empty()) {
    MSG_LOG(4, "Request body is empty!!");
    return false;
  }
  std::cout << "http client url:" << url << "\n";
  MSG_LOG(2, "Http client url = [%s]", url);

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
      MSG_LOG(2, "Http client res code = [%d] and res msg = [%s]", static_cast<int>(reply.getStatus()),
              reply.getReason());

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
        MSG_LOG(2, "Http client receive respond msg length = [%d]", received);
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
  MSG_LOG(4, "Http client send data's error = [%s]", failure);
  return false;
}

OLMAR_EXPORT IMsgClient* CreateModule() {
  try {
    return new MsgClient();
  } catch (...) {
    return nullptr;
  }
}

OLMAR_EXPORT void DestoryModule(IMsgClient* module) { delete module; }
