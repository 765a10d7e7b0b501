#pragma once
// The configuration service's one path, "/polling/detail": it answers {"code":200,"data":...}
// from a settable document. Its failures are scripted through the cloud's FaultTable.
#include <json/json.h>

#include <mutex>
#include <string>

#include "outside/cloud/FaultTable.h"
#include "outside/standin/StandinServer.h"

namespace standin {
namespace cloud {

// The failures a configuration client must survive, one knob each.
enum class PollingFault {
  Http500Json,  // HTTP 500 with a JSON envelope
  NotJson,      // a body that is not JSON
  CodeAsText,   // "code" written as the text "200"
  Code500,      // "code" 500
  NoCode,       // no "code" member
  NoData,       // no "data" member
  NullData,     // "data": null
  EmptyData,    // "data": {}
  NoAnswer,     // the request is read, the connection closed without an answer
};

class PollingRoutes {
 public:
  static constexpr const char* kPollingDetail = "/polling/detail";

  PollingRoutes();

  // The document served as "data".
  void SetDocument(const Json::Value& document);
  Json::Value Document() const;
  // Answers HTTP 200 with this body as it stands instead of the envelope (hostile bodies); an
  // empty text goes back to the envelope.
  void SetRawBody(const std::string& body);

  Reply Handle(const Request& request) const;

  // The cloud fault that makes a knob happen.
  static CloudFault FaultFor(PollingFault fault);

 private:
  mutable std::mutex m_lock;
  Json::Value m_document;
  std::string m_rawBody;
};

}  // namespace cloud
}  // namespace standin
