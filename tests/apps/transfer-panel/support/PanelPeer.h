#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/standin/StandinServer.h"
#include "tests/apps/transfer-panel/support/PanelTestKit.h"

namespace paneltest {

// A WebSocket peer on both of the window's paths: it records the path of each session, every text
// and each session's close code, and can send a text to the latest session.
class PanelPeer {
 public:
  PanelPeer() {
    for (const char* path : {"/pc_file_manager/download_progress", "/pc_file_manager/connect_download_progress"})
      m_server.WebSocketRoute(path, [this](const std::shared_ptr<standin::WebSocketSession>& session) {
        {
          std::lock_guard<std::mutex> guard(m_lock);
          m_sessions.push_back(session);
          m_paths.push_back(session->Handshake().path);
        }
        // Held until the window or the server's stop closes it, however long the test waits.
        std::string message;
        for (;;) {
          const auto got = session->Receive(message, kBoundMs);
          if (got == standin::WebSocketSession::Received::Closed) break;
          if (got != standin::WebSocketSession::Received::Message) continue;
          std::lock_guard<std::mutex> guard(m_lock);
          m_texts.push_back(message);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_closeCodes.push_back(session->PeerCloseCode());
      });
    m_started = m_server.Start();
  }
  ~PanelPeer() { m_server.Stop(); }
  bool Started() const { return m_started; }
  std::string Port() const { return std::to_string(m_server.Port()); }
  std::size_t Sessions() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sessions.size();
  }
  bool Send(const std::string& text) {
    std::shared_ptr<standin::WebSocketSession> last;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      if (m_sessions.empty()) return false;
      last = m_sessions.back();
    }
    return last->SendText(text);
  }
  // Ends the latest session at once, as a server that goes away.
  void DropLatest() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_sessions.empty()) m_sessions.back()->Drop();
  }
  std::vector<std::string> Texts() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_texts;
  }
  std::vector<std::string> Paths() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_paths;
  }
  std::vector<int> CloseCodes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_closeCodes;
  }

 private:
  standin::StandinServer m_server;
  mutable std::mutex m_lock;
  std::vector<std::shared_ptr<standin::WebSocketSession>> m_sessions;
  std::vector<std::string> m_paths;
  std::vector<std::string> m_texts;
  std::vector<int> m_closeCodes;
  bool m_started = false;
};

}  // namespace paneltest
