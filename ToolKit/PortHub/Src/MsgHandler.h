#pragma once
#include <string>

#include "ToolKit/PortHub/Include/IMsgHandler.h"
#include "ToolKit/PortHub/Include/IMsgServerR.h"

// Hands a request handler's text to the server's listeners.
class MsgHandler : public IMsgHandler {
 public:
  explicit MsgHandler(IMsgServerR* server);
  ~MsgHandler() override;
  // False without a server; a listener's exception passes through.
  bool Start(const std::string& request, std::string& response) override;

 private:
  void Destory();

  IMsgServerR* m_server;
  bool m_destroyed = false;
};
