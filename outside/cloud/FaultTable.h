#pragma once
// Scripted faults per path of the stand-in cloud.
#include <json/json.h>

#include <map>
#include <string>

#include "outside/standin/StandinServer.h"

namespace standin {
namespace cloud {

struct CloudFault {
  // Transport: an HTTP status (the path is then not run), a delay, a cut after N body bytes,
  // a broken body. Stop ends a pending delay.
  Faults transport;
  bool nonObjectRoot = false;  // the answer's root is a JSON array holding the envelope
  bool codeAsText = false;     // "code" written as a JSON text
  bool replaceEnvelope = false;  // answer this envelope instead of running the path
  int envelopeCode = 0;
  std::string envelopeMsg;
  Json::Value envelopeData;
  std::string removeMember;  // "code", "msg", "data" or "data.<name>" dropped from the answer
  bool wrongMd5 = false;     // downloads: an "x-yun-md5" that does not match the bytes
  bool dropCodeHeader = false;  // downloads: no "code" response header
  std::string codeHeader;       // downloads: this "code" response header instead
};

class FaultTable {
 public:
  // Applies fault to the next `times` requests of path (all when times < 0). A path ending in
  // "/" covers every path below it.
  void Set(const std::string& path, const CloudFault& fault, int times);
  void Clear();
  // The fault for this request, counting it; false when there is none.
  bool Take(const std::string& path, CloudFault& fault);

 private:
  struct Rule {
    CloudFault fault;
    int remaining = -1;
  };
  std::map<std::string, Rule> m_rules;
};

// Applies the envelope-shaping faults to a JSON answer body; other bodies are left alone.
std::string ShapeJsonBody(const std::string& body, const CloudFault& fault);

}  // namespace cloud
}  // namespace standin
