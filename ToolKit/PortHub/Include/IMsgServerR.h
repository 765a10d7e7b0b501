#pragma once
#include <deque>
#include <memory>
#include <string>

#include "base/IMsgServer.h"

class ClientSender;
class ClientWaker;

// The server as the request handlers see it. Slot order is fixed: new operations go at the end.
class IMsgServerR : public virtual IMsgServer {
 public:
  ~IMsgServerR() override {}
  virtual MsgServerStatusEnum GetServerStatus() = 0;
  virtual void SetServerStatus(MsgServerStatusEnum status) = 0;
  // Fires event 0 with the request; the listeners' answer comes back in response. A listener's
  // exception passes through.
  virtual void HandleMsg(const std::string& request, std::string& response) = 0;
  // Takes the client's oldest queued text; false for an unknown client or an empty queue.
  virtual bool GetMsg(const std::string& clientId, std::string& msg) = 0;
  virtual bool RegisterClient(const std::string& clientId) = 0;
  virtual bool UnRegisterClient(const std::string& clientId) = 0;
  // Moves every queued text of the client, oldest first, to the end of msgs; false when none.
  virtual bool GetAllMsgs(const std::string& clientId, std::deque<std::string>& msgs) = 0;
  // Signalled when the client's queue gets a text or the status changes; null for an unknown client.
  virtual std::shared_ptr<ClientWaker> GetClientWaker(const std::string& clientId) = 0;
  // Lets SendMsg write a text to the client itself while its queue is empty and no send runs.
  virtual void AttachSender(const std::string& clientId, std::shared_ptr<ClientSender> sender) = 0;
};
