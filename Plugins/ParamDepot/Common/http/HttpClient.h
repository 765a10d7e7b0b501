#pragma once
#include <memory>
#include <string>

#include "base/ILibCurl.h"
#include "base/ModuleLoader.h"

namespace ServiceConfigNS {

// The configuration request over the transfer module, and the first check of its reply.
class HttpClient {
 public:
  // Loads the transfer module from the host executable's folder.
  HttpClient();
  // Loads it from moduleFolder (ending in "/").
  explicit HttpClient(const std::string& moduleFolder);

  bool Init();
  // GET of the origin + path; true when a transfer succeeded and the reply passes IsValidRespond.
  bool Get(const std::string& path, std::string& reply);
  // A JSON object whose "code" is the integer 200.
  bool IsValidRespond(const std::string& reply);

 private:
  bool Transfer(const std::string& url, std::string& reply);

  std::string m_moduleFolder;
  ILibCurl* m_pCurl = nullptr;
  std::shared_ptr<SystemTool::ModuleLoader<ILibCurl>> m_pCurlLoader;
};

}  // namespace ServiceConfigNS
