#pragma once
// Our stand-in of Microsoft Graph as the calendar's linked-account reminders use it: the
// occurrences of a recurring event in a window, for a seeded token, with scripted faults and a
// record of each request. No token is logged.
#include <json/json.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "outside/cloud/FaultTable.h"
#include "outside/standin/StandinServer.h"

namespace standin {
namespace linked {

class GraphStandin {
 public:
  static const char* const kPrefer;
  static const char* const kInstancesSuffix;

  GraphStandin();
  bool Start();
  void Stop();
  // The base address the account row names: requests go to it + "/me/...".
  std::string BaseUrl() const { return m_server.BaseUrl(); }

  // Requests must carry "Authorization: <value>" exactly.
  void SeedAuthorization(const std::string& value);
  // Occurrence objects of a series, answered when their start lies in the asked window.
  void SeedOccurrences(const std::string& seriesId, const std::vector<Json::Value>& occurrences);
  // Faults for the instances requests of a series (path "/me/events/<id>/instances", encoded).
  void SetFault(const std::string& path, const cloud::CloudFault& fault, int times = -1);

  std::vector<Request> Requests() const { return m_server.Requests(); }

 private:
  Reply Instances(const Request& request);

  StandinServer m_server;
  mutable std::mutex m_lock;
  std::string m_authorization;
  std::map<std::string, std::vector<Json::Value>> m_occurrences;
  cloud::FaultTable m_faults;
};

}  // namespace linked
}  // namespace standin
