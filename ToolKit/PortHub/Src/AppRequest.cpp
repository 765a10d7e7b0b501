/*
 * Serves one HTTP request: reads the body under a size cap and, when a gate is given, a deadline,
 * passes it to the message handler and sends back the answer. handleRequest drives the steps in
 * order and ends the deadline before the body is used. An empty body or a failed handler gets a
 * fixed reply with status 200, an oversized body gets 413, and a missed deadline gets no reply.
 */
#include "ToolKit/PortHub/Src/AppRequest.h"

#include <exception>
#include <iostream>
#include <utility>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include "ToolKit/PortHub/Src/PortHubLog.h"
#include "ToolKit/PortHub/Src/RequestGate.h"
#include "base/LogHeader.h"
#include "base/Redact.h"

namespace {

const std::size_t kReadPiece = 8192;
const char* const kEmptyBodyLine = "HttpServer get request's data is empty";
// The number before '#' is the length of the text after it, here 53 characters; change both
// together. The same holds for the 42 in the other fixed reply.
const char* const kEmptyBodyReply = "53#{\"msg\":\"request client send data is emtpy\",\"code\":-1}";
// The reason text of RFC 9110; the library still names 413 by its older text.
const char* const kTooLargeReason = "Payload Too Large";
const char* const kHandleErrorReply = "42#{\"msg\":\"handle error on server\",\"code\":-2}";

// The body deadline of one request, held on the gate while the body is read.
class BodyDeadline {
 public:
  BodyDeadline(RequestGate* gate, Poco::Net::HTTPServerRequest& request) {
    if (!gate) return;
    m_fd = gate->WatchBody(request.clientAddress().toString());
    // The gate is remembered only when the watch gave a usable descriptor, so End has nothing to
    // undo otherwise.
    if (m_fd >= 0) m_gate = gate;
  }
  ~BodyDeadline() { End(); }
  BodyDeadline(const BodyDeadline&) = delete;
  BodyDeadline& operator=(const BodyDeadline&) = delete;

  // False when the deadline passed first: the connection has been shut down.
  bool End() {
    if (!m_gate) return true;
    const bool intime = m_gate->EndWatch(m_fd);
    // Cleared so that the watch ends once: the destructor's call after an explicit End does
    // nothing. Only the first call can therefore report a missed deadline.
    m_gate = nullptr;
    return intime;
  }

 private:
  RequestGate* m_gate = nullptr;
  int m_fd = -1;
};

}  // namespace

AppRequest::AppRequest(IMsgHandler* msgHandler, std::string logKey, std::string origin,
                       std::shared_ptr<RequestGate> gate)
    : m_msgHandler(msgHandler), m_logKey(std::move(logKey)), m_origin(std::move(origin)), m_gate(std::move(gate)) {
  Initialize();
}

AppRequest::~AppRequest() { Destory(); }

void AppRequest::Initialize() {}

// Only drops the pointer; the handler is not deleted here, so its owner must keep it alive while
// requests run.
void AppRequest::Destory() {
  if (m_destroyed) return;
  m_destroyed = true;
  m_msgHandler = nullptr;
}

void AppRequest::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  // Runs on a worker thread of the HTTP server: nothing may leave it.
  try {
    BodyDeadline deadline(m_gate.get(), request);
    // Refuses by the declared length before reading anything; a length equal to the cap passes. A
    // body without a declared length is caught while it is read.
    if (request.hasContentLength() && request.getContentLength64() > static_cast<Poco::Int64>(kMaxBodySize)) {
      OLOG_AT(4, m_logKey, false, "Request body of %d bytes refused", request.getContentLength64());
      Refuse(response);
      return;
    }
    std::string body;
    bool tooLarge = false;
    const bool received = RecvRequestData(request, body, tooLarge);
    // Ended before the listener runs, so the listener's own time does not count against the body
    // deadline. It is checked ahead of received because a cut connection can look like a normal
    // end of the body.
    if (!deadline.End()) {
      // What arrived may be cut short: nothing of it reaches the listener.
      OLOG_AT(4, m_logKey, false, "Request body not complete within %d ms: connection closed",
              m_gate->BodyDeadlineMs());
      return;
    }
    if (!received) {
      if (tooLarge) {
        OLOG_AT(4, m_logKey, false, "Request body over %d bytes refused", kMaxBodySize);
        Refuse(response);
        return;
      }
      std::cout << kEmptyBodyLine << std::endl;
      SendData(response, kEmptyBodyReply);
      return;
    }
    std::string reply;
    bool handled = false;
    // Caught here rather than by the outer handlers so the client still gets an answer: handled
    // stays false and the fixed error reply is sent, dropping any partly filled reply.
    try {
      handled = HandleRequestData(body, reply);
    } catch (const std::exception& e) {
      OLOG_AT(4, m_logKey, false, "Listener failed on a request of %s: %s", SystemTool::DescribeBody(body.size()),
              e.what());
    } catch (...) {
      OLOG_AT(4, m_logKey, false, "Listener failed on a request of %s", SystemTool::DescribeBody(body.size()));
    }
    // Also reached without an exception, when the handler is gone or reports that the text reached
    // no listener.
    SendData(response, handled ? reply : std::string(kHandleErrorReply));
  } catch (const Poco::Exception& e) {
    // Poco::Exception derives from std::exception, so it must be caught first for displayText to
    // be used.
    OLOG_AT(4, m_logKey, false, "Http request failed: %s", e.displayText());
  } catch (const std::exception& e) {
    OLOG_AT(4, m_logKey, false, "Http request failed: %s", e.what());
  } catch (...) {
    OLOG_AT(4, m_logKey, false, "Http request failed: unknown exception");
  }
}

bool AppRequest::RecvRequestData(Poco::Net::HTTPServerRequest& request, std::string& body, bool& tooLarge) {
  tooLarge = false;
  body.clear();
  std::istream& in = request.stream();
  std::vector<char> piece(kReadPiece);
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last read usually comes up short and sets the fail state, yet its bytes count: a
    // 10000-byte body arrives as 8192 and then 1808, and the loop ends after appending both.
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    // Tested before appending, so body never grows past the cap.
    if (body.size() + static_cast<std::size_t>(got) > kMaxBodySize) {
      tooLarge = true;
      body.clear();
      return false;
    }
    body.append(piece.data(), static_cast<std::size_t>(got));
  }
  return !body.empty();
}

bool AppRequest::HandleRequestData(const std::string& body, std::string& reply) {
  if (body.empty() || !m_msgHandler) return false;
  return m_msgHandler->Start(body, reply);
}

void AppRequest::SendData(Poco::Net::HTTPServerResponse& response, const std::string& reply) {
  response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
  response.setContentType("text/plain");
  // Only an allowed origin reaches here; it is named, never "*".
  if (!m_origin.empty()) {
    response.set("Access-Control-Allow-Origin", m_origin);
    // The answer differs by origin, so a cache must not hand one origin's copy to another.
    response.set("Vary", "Origin");
  }
  response.set("Access-Control-Allow-Methods", "POST,GET");
  // send() writes the headers out, so all of them have to be set above.
  std::ostream& out = response.send();
  out << reply;
  out.flush();
}

void AppRequest::Refuse(Poco::Net::HTTPServerResponse& response) {
  response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_REQUEST_ENTITY_TOO_LARGE, kTooLargeReason);
  response.setContentLength(0);
  // The refused body may still be partly unread; on a kept connection those bytes would be taken
  // for the next request.
  response.setKeepAlive(false);
  response.send().flush();
}
