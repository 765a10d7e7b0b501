#pragma once
// Reads a seed document into a running stand-in cloud.
//
// {"accounts": [{"openId", "token", "totalSpace"?, "config"? (object), "homeFunSort"? (array),
//   "files"? [{"id", "name", "text" | "base64", "metaType"?, "mimeType"?, "thumbBase64"?}],
//   "noteBooks"?, "notes"? (each may hold "content"), "tags"?, "resources"?, "toDos"?, "documents"?}]}
// In element objects the text "@file:<id>" becomes that file's metaId and "@fileService" the
// file service address, so a seed is loaded after the cloud started.
#include <json/json.h>

#include <map>
#include <string>

namespace standin {
namespace cloud {

class StandinCloud;

class SeedLoader {
 public:
  explicit SeedLoader(StandinCloud& cloud) : m_cloud(cloud) {}
  bool Load(const Json::Value& seed, std::string* error);

 private:
  bool LoadAccount(const Json::Value& account, std::string* error);
  Json::Value Resolve(const Json::Value& value) const;

  StandinCloud& m_cloud;
  std::map<std::string, std::string> m_fileIds;  // seed id -> metaId
};

}  // namespace cloud
}  // namespace standin
