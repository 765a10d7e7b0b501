/*
 * Keeps scripted faults by request path and bends finished answers to match them. Set stores a
 * rule, Take hands out its fault while counting requests, and ApplyFault reshapes the reply, with
 * ShapeJsonBody doing the work on JSON bodies. The table has no lock of its own, so calls that
 * touch its rules must not overlap.
 */
#include "outside/cloud/FaultTable.h"

#include "outside/cloud/CloudJson.h"

namespace standin {
namespace cloud {

void FaultTable::Set(const std::string& path, const CloudFault& fault, int times) {
  if (times == 0) {
    m_rules.erase(path);
    return;
  }
  m_rules[path] = Rule{fault, times, fault.skipRequests};
}

void FaultTable::Clear() { m_rules.clear(); }

bool FaultTable::Take(const std::string& path, CloudFault& fault) {
  auto it = m_rules.find(path);
  if (it == m_rules.end()) {
    // The longest folder rule that covers the path.
    for (auto r = m_rules.begin(); r != m_rules.end(); ++r) {
      const std::string& key = r->first;
      // With rules for "/a/" and "/a/b/", a request for "/a/b/c" takes the second; an exact rule
      // has already won before this loop.
      if (!key.empty() && key.back() == '/' && path.compare(0, key.size(), key) == 0 &&
          (it == m_rules.end() || key.size() > it->first.size()))
        it = r;
    }
  }
  if (it == m_rules.end()) return false;
  // Skipped requests leave the count alone: skip 2 with times 1 passes two requests and hits the
  // third.
  if (it->second.skip > 0) {
    --it->second.skip;
    return false;
  }
  fault = it->second.fault;
  // A negative count never reaches zero, so such a rule stays until Set or Clear removes it. The
  // fault is copied out first because erasing destroys it.
  if (it->second.remaining > 0 && --it->second.remaining == 0) m_rules.erase(it);
  return true;
}

std::string ShapeJsonBody(const std::string& body, const CloudFault& fault) {
  if (fault.emptyBody) return std::string();
  // Without a shaping fault the body goes back byte for byte, not parsed and rewritten.
  if (!fault.codeAsText && fault.removeMember.empty() && !fault.nonObjectRoot) return body;
  Json::Value root;
  if (!ParseJson(body, root) || !root.isObject()) return body;
  if (fault.codeAsText && root.isMember("code"))
    root["code"] = root["code"].isString() ? root["code"].asString() : WriteJson(root["code"]);
  const std::string& member = fault.removeMember;
  const std::string dataPrefix = "data.";
  if (member.compare(0, dataPrefix.size(), dataPrefix) == 0) {
    if (root["data"].isObject()) root["data"].removeMember(member.substr(dataPrefix.size()));
  } else if (!member.empty()) {
    root.removeMember(member);
  }
  // Wrapping comes last, since the member edits above need an object as root.
  if (fault.nonObjectRoot) {
    Json::Value wrapped(Json::arrayValue);
    wrapped.append(root);
    root = wrapped;
  }
  return WriteJson(root);
}

void ApplyFault(Reply& reply, const CloudFault& fault) {
  if (reply.contentType == "application/json") reply.body = ShapeJsonBody(reply.body, fault);
  if (fault.dropCodeHeader || !fault.codeHeader.empty()) {
    for (auto it = reply.headers.begin(); it != reply.headers.end();)
      it = Lower(it->first) == "code" ? reply.headers.erase(it) : it + 1;
    if (!fault.dropCodeHeader) reply.headers.emplace_back("code", fault.codeHeader);
  }
  if (fault.dropMd5Header)
    for (auto it = reply.headers.begin(); it != reply.headers.end();)
      it = Lower(it->first) == "x-yun-md5" ? reply.headers.erase(it) : it + 1;
  reply.faults = fault.transport;
}

}  // namespace cloud
}  // namespace standin
