#pragma once
#include <memory>
#include <string>

#include "Plugins/ParamDepot/Common/http/HttpClient.h"
#include "Plugins/ParamDepot/Module/MsgCenter/IMsgProc.h"

namespace ServiceConfigNS {

// One download cycle per message: request, check, store the "data" document; a failed request
// goes back to the retry scheduler, a reply without a document waits for the next cycle.
class DownLoadConfigMsgProc : public IMsgProc {
 public:
  // The transfer module is loaded from the host executable's folder at the first cycle ...
  DownLoadConfigMsgProc();
  // ... or from moduleFolder (ending in "/").
  explicit DownLoadConfigMsgProc(const std::string& moduleFolder);

  void MsgProc(tagServiceConfigMsg_& msg) override;
  bool GetConfigData(const std::string& reply, std::string& document);
  void SendRetryMsg(const tagServiceConfigMsg_& msg);
  bool CheckConfigData(const std::string& text);

 private:
  bool m_useExecutableFolder;
  std::string m_moduleFolder;
  std::unique_ptr<HttpClient> m_pHttpClient;
};

}  // namespace ServiceConfigNS
