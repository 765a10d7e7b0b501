#pragma once
#include <map>
#include <string>

namespace ServiceConfigNS {

// Sync module id (0 album, 1 calendar, 2 note, 3 info) to configuration model id and log name.
class ConvertModuleId {
 public:
  ConvertModuleId();

  // -1 for an id outside the table.
  int ToServiceConfigId(int syncModuleId) const;
  // "UNKNOWN" for an id outside the table.
  std::string GetModuleNameBySyncModuldeId(int syncModuleId) const;

 private:
  std::map<int, int> m_modelById;
  std::map<int, std::string> m_nameById;
};

}  // namespace ServiceConfigNS
