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
  // The plug-in's end: the transfer module freed; the next cycle loads it again.
  void ReleaseTransfer();
  // The end of the process-wide table, which may come among the exit handlers: the transfer
  // module is left as it is, never called again.
  void LeaveTransferAtEnd();

 private:
  bool m_useExecutableFolder;
  std::string m_moduleFolder;
  std::unique_ptr<HttpClient> m_pHttpClient;
};

}  // namespace ServiceConfigNS
