#pragma once
// A stand-in in front of a real CalDAV server: every request is recorded and passed on as it
// came, every answer comes back with the faults a test picks for that request.
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "outside/standin/StandinServer.h"

namespace caldavtest {

class DavProxy {
 public:
  using FaultPicker = std::function<standin::Faults(const standin::Request&)>;

  explicit DavProxy(int targetPort) : target(targetPort) {
    server.RoutePrefix("*", "/", [this](const standin::Request& request) { return Forward(request); });
  }
  // The server stops before the fault picker its handler reads is freed.
  ~DavProxy() { server.Stop(); }
  DavProxy(const DavProxy&) = delete;
  DavProxy& operator=(const DavProxy&) = delete;
  bool Start() { return server.Start(); }
  std::string Url() const { return server.BaseUrl(); }

  // May be called while the server runs; an empty function turns the faults off again.
  void PickFaults(FaultPicker picker) {
    std::lock_guard<std::mutex> guard(lock);
    pick = std::move(picker);
  }
  std::vector<standin::Request> Requests() const { return server.Requests(); }
  void ClearRequests() { server.ClearRequests(); }
  standin::StandinServer server;

 private:
  standin::Reply Forward(const standin::Request& in) {
    standin::Reply reply;
    try {
      Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(target));
      // The query is kept without its question mark: path /a with query b=1 goes out as /a?b=1.
      Poco::Net::HTTPRequest out(in.method, in.path + (in.query.empty() ? "" : "?" + in.query),
                                 Poco::Net::HTTPMessage::HTTP_1_1);
      for (const auto& header : in.headers) {
        // These describe the connection to the proxy. The new session fills in its own Host, and
        // the length is set from the body below.
        if (header.first == "Host" || header.first == "Content-Length" || header.first == "Transfer-Encoding") continue;
        out.set(header.first, header.second);
      }
      out.setContentLength(static_cast<std::streamsize>(in.body.size()));
      session.sendRequest(out) << in.body;
      Poco::Net::HTTPResponse response;
      std::istream& body = session.receiveResponse(response);
      Poco::StreamCopier::copyToString(body, reply.body);
      reply.status = static_cast<int>(response.getStatus());
      reply.contentType = response.getContentType();
      for (const char* name : {"Location", "ETag", "DAV"})
        if (response.has(name)) reply.headers.emplace_back(name, response.get(name));
    } catch (const std::exception& e) {
      reply.status = 502;
      reply.body = e.what();
    }
    std::lock_guard<std::mutex> guard(lock);
    // The real server has already carried out the request here, so a fault spoils the answer and
    // not the change. The picker runs under the lock and must not call PickFaults.
    if (pick) reply.faults = pick(in);
    return reply;
  }

  int target;
  std::mutex lock;
  FaultPicker pick;
};

}  // namespace caldavtest
