#pragma once
// Scripted faults per path of the stand-in cloud.
#include <json/json.h>

#include <cstdint>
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
  bool emptyBody = false;      // a JSON answer with an empty body
  bool codeAsText = false;     // "code" written as a JSON text
  bool replaceEnvelope = false;  // answer this envelope instead of running the path
  int envelopeCode = 0;
  std::string envelopeMsg;
  Json::Value envelopeData;
  std::string removeMember;  // "code", "msg", "data" or "data.<name>" dropped from the answer
  bool wrongMd5 = false;     // downloads: an "x-yun-md5" that does not match the bytes
  bool dropCodeHeader = false;  // downloads: no "code" response header
  std::string codeHeader;       // downloads: this "code" response header instead
  bool dropMd5Header = false;   // downloads: no "x-yun-md5" response header

  // The album cloud's faults.
  int skipRequests = 0;          // the fault starts with the request after this many of its path
  bool hasMoreStuck = false;     // change feeds: "hasMore" true with "preVersion" the asked version
  bool versionsOtherType = false;  // change feeds: item versions as texts, album versions as numbers
  bool repeatLastId = false;     // change feeds: a page first lists again the element at the asked version
  bool upperDigests = false;     // digests in the feeds and "x-yun-md5" in upper case
  int storeThenCode = 0;         // storage uploads: store the body, then answer this code (25999, 26004)
  int jobPolls = -1;             // job starts: the job stays unfinished for this many progress polls ...
  int64_t jobWaitMs = -1;        // ... each answering this "suggestWaitMill"

  // The calendar cloud's faults.
  bool maxVersionAsNumber = false;  // "cloudMaxVersion" written as a JSON number (pushdata too)
  int64_t leaveOutGuid = 0;         // pulldata leaves this guid out; -1 the first one asked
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
    int skip = 0;
  };
  std::map<std::string, Rule> m_rules;
};

// Applies the envelope-shaping faults to a JSON answer body; other bodies are left alone.
std::string ShapeJsonBody(const std::string& body, const CloudFault& fault);

// Applies a fault's body, "code" header and transport faults to an answer.
void ApplyFault(Reply& reply, const CloudFault& fault);

}  // namespace cloud
}  // namespace standin
