#include "outside/linked/GraphStandin.h"

#include <cstdlib>

namespace standin {
namespace linked {

namespace {

const char* const kEventsPrefix = "/me/events/";
constexpr int kDefaultTop = 10;

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

Reply GraphError(int status, const std::string& code) {
  return Reply::Json(status, "{\"error\":{\"code\":\"" + code + "\",\"message\":\"" + code + "\"}}");
}

}  // namespace

const char* const GraphStandin::kPrefer = "outlook.timezone=\"UTC\", outlook.body-content-type=text";
const char* const GraphStandin::kInstancesSuffix = "/instances";

GraphStandin::GraphStandin() {
  m_server.RoutePrefix("GET", kEventsPrefix, [this](const Request& request) { return Instances(request); });
}

bool GraphStandin::Start() { return m_server.Start(); }

void GraphStandin::Stop() { m_server.Stop(); }

void GraphStandin::SeedAuthorization(const std::string& value) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_authorization = value;
}

void GraphStandin::SeedOccurrences(const std::string& seriesId, const std::vector<Json::Value>& occurrences) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_occurrences[seriesId] = occurrences;
}

void GraphStandin::SetFault(const std::string& path, const cloud::CloudFault& fault, int times) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_faults.Set(path, fault, times);
}

Reply GraphStandin::Instances(const Request& request) {
  std::lock_guard<std::mutex> hold(m_lock);
  cloud::CloudFault fault;
  const bool faulted = m_faults.Take(request.path, fault);
  Reply reply;
  const std::string rest = request.path.substr(std::string(kEventsPrefix).size());
  const std::string suffix = kInstancesSuffix;
  if (rest.size() <= suffix.size() || rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) != 0 ||
      rest.find('/') != rest.size() - suffix.size()) {
    reply = GraphError(404, "ResourceNotFound");
  } else if (m_authorization.empty() || request.Header("Authorization") != m_authorization) {
    reply = GraphError(401, "InvalidAuthenticationToken");
  } else if (request.Header("Prefer") != kPrefer) {
    reply = GraphError(400, "UnexpectedPrefer");
  } else {
    const std::string id = PercentDecode(rest.substr(0, rest.size() - suffix.size()));
    const std::string from = request.QueryValue("startDateTime");
    const std::string to = request.QueryValue("endDateTime");
    const std::string topText = request.QueryValue("$top");
    const int top = topText.empty() ? kDefaultTop : std::atoi(topText.c_str());
    if (from.empty() || to.empty()) {
      reply = GraphError(400, "ErrorInvalidParameter");
    } else {
      Json::Value answer(Json::objectValue);
      answer["value"] = Json::Value(Json::arrayValue);
      const auto found = m_occurrences.find(id);
      if (found != m_occurrences.end()) {
        for (const Json::Value& occurrence : found->second) {
          // Texts of one form compare as times.
          const std::string start = occurrence["start"]["dateTime"].asString().substr(0, 19);
          if (start >= from && start < to && static_cast<int>(answer["value"].size()) < top)
            answer["value"].append(occurrence);
        }
      }
      Json::StreamWriterBuilder writer;
      writer["indentation"] = "";
      reply = Reply::Json(200, Json::writeString(writer, answer));
    }
  }
  if (faulted) cloud::ApplyFault(reply, fault);
  return reply;
}

}  // namespace linked
}  // namespace standin
