#pragma once
// The ids of the phone items that the thumbnail answer lists.
#include <unordered_set>
#include <vector>

namespace Json {
class Value;
}

namespace TBackup {

class ThumbInfo {
 public:
  void Init();
  bool Formatting(Json::Value* answer);
  bool Existence(long long phoneId);

  std::vector<long long> ids;

 private:
  std::unordered_set<long long> m_lookup;
};

}  // namespace TBackup
