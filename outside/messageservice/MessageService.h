#pragma once
// The suite's local message service as the connector library sees it, on 127.0.0.1: WebSocket
// clients named by their path, frames routed by name, every frame recorded with its sender, and
// hooks for tests to inject messages, forwards and commands or to drop a client. Control routes
// on the same port let a person drive it by hand (see the README).
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/standin/StandinServer.h"

namespace standin {

// One frame a client sent, as it arrived.
struct ServiceFrame {
  std::string sender;  // the client's name
  std::string text;    // the frame's payload, unchanged
};

class MessageService {
 public:
  MessageService();
  ~MessageService();
  MessageService(const MessageService&) = delete;
  MessageService& operator=(const MessageService&) = delete;

  // Appends every received frame to this file as one compact JSON line; set before Start.
  void RecordTo(const std::string& path);
  // Told of each client that comes or goes and of each frame; set before Start.
  void OnEvent(std::function<void(const std::string& line)> observer);
  // Listens on 127.0.0.1 with an ephemeral port (or the given one). False when it cannot.
  bool Start(unsigned short port = 0);
  void Stop();
  unsigned short Port() const;
  // "ws://127.0.0.1:<port>"; the control routes are under BaseUrl().
  std::string Url() const;
  std::string BaseUrl() const;

  // The name of a client connecting with this path and query: the path's first segment, "-",
  // the query's hash id ("/progressBar3" with "hashId=h" is "progressBar3-h").
  static std::string ClientName(const std::string& path, const std::string& query);

  std::vector<std::string> Clients() const;
  bool WaitForClient(const std::string& name, int timeoutMs) const;
  bool WaitClientGone(const std::string& name, int timeoutMs) const;

  // To the named client: {"op":"message","name","data"}, {"op":"forward","source","data"}.
  // False when no such client is connected or the frame could not be written.
  bool InjectMessage(const std::string& client, const std::string& name, const std::string& data);
  bool InjectForward(const std::string& client, const std::string& source, const std::string& data);
  // A command to the named client, waiting up to timeoutMs for its reply; true (reply set) when
  // one came.
  bool Command(const std::string& client, const std::string& name, const std::string& data, int timeoutMs,
               std::string* reply);
  // Client commands of this name are answered with reply; other names get no answer.
  void SetCommandReply(const std::string& name, const std::string& reply);
  // Ends the client's connection without a close frame. False when it is not connected.
  bool Drop(const std::string& client);

  std::vector<ServiceFrame> Frames() const;
  std::vector<ServiceFrame> FramesFrom(const std::string& sender) const;
  bool WaitForFrames(std::size_t count, int timeoutMs) const;
  void ClearFrames();

 private:
  struct PendingCommand {
    bool answered = false;
    std::string reply;
  };

  void Serve(const std::shared_ptr<WebSocketSession>& session);
  void HandleFrame(const std::string& sender, const std::shared_ptr<WebSocketSession>& session,
                   const std::string& text);
  std::shared_ptr<WebSocketSession> Find(const std::string& client) const;
  bool SendTo(const std::string& client, const std::string& frame);
  void Tell(const std::string& line);
  void AddControlRoutes();

  StandinServer m_server;
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::map<std::string, std::shared_ptr<WebSocketSession>> m_clients;
  std::vector<ServiceFrame> m_frames;
  std::map<std::string, std::string> m_commandReplies;
  std::map<long long, PendingCommand> m_pending;
  long long m_nextCommandId = 0;
  std::string m_recordFile;
  std::function<void(const std::string&)> m_observer;
};

}  // namespace standin
