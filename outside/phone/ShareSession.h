#pragma once
// The phone's side of a share session: a WebSocket at "/websocket" on the port (and TLS) of the
// share file server. It expects the computer's version negotiation, sends its offers one by one
// (each after the acknowledgement of the one before), then records every frame of the computer
// with its arrival time, so status reports and their resends can be checked. Tests (or the seed)
// script the rest: a launch word, a status of the phone's own, junk, a close or a dropped link.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/standin/StandinServer.h"

namespace phonestandin {

constexpr const char* kPathShareSession = "/websocket";
constexpr const char* kNegotiationFrame = "ack:0:versionNegotiation?{\"version\":1,\"threadLimit\":5}";
constexpr const char* kOfferAckFrame = "ack:1:sendRequest?{\"versions\":[1]}";
constexpr const char* kOfferHead = "action:1:sendRequest?";

// One frame of the computer as it arrived.
struct SessionFrame {
  std::string text;
  std::chrono::steady_clock::time_point arrival;
};

struct SessionScript {
  std::vector<std::string> offers;  // offer JSON texts, sent in order
  bool answerReports = false;       // answer each status report at once (so no resend follows)
  int closeAfterReports = 0;        // > 0: close with 1000 after this many status reports
};

class ShareSession {
 public:
  // Takes the "/websocket" route of the server; call before it starts.
  explicit ShareSession(standin::StandinServer& server);
  ~ShareSession();
  ShareSession(const ShareSession&) = delete;
  ShareSession& operator=(const ShareSession&) = delete;

  // The offers are taken when a session starts; the report answers are read at each report.
  void SetScript(const SessionScript& script);
  // Called (on the session's thread) with each frame of the computer; set before the start.
  void OnFrame(std::function<void(const std::string&)> observer) { m_observer = std::move(observer); }

  // Sent into the live session (false when none is open).
  bool Send(const std::string& frame);
  bool SendOffer(const std::string& offerJson) { return Send(kOfferHead + offerJson); }
  // The same frame count times, as fast as the link takes them; how many were sent.
  long long SendMany(const std::string& frame, long long count);
  void Close(int code = standin::WebSocketSession::kNormalClose);
  void Drop();

  // Everything the computer sent, in order, the negotiation included.
  std::vector<SessionFrame> Frames() const;
  // The frames whose head names "status" and that begin with "action:".
  std::vector<SessionFrame> StatusReports() const;
  // Sessions that connected so far.
  int Sessions() const;
  // True once the negotiation frame arrived as expected in the current session.
  bool Negotiated() const;
  // The computer's close code of the last session (0: none yet, 1005: a frame without one).
  int PeerCloseCode() const;
  bool SessionEnded() const;
  // Waits (bounded) until the check holds; false on time-out.
  bool WaitFor(const std::function<bool()>& check, int timeoutMs) const;
  // A frame text the phone must never see from a sound computer ("" when none): wrong negotiation,
  // an offer acknowledgement of the wrong form.
  std::string Complaint() const;

  // A frame's name (the third head part), "" when it has no such head.
  static std::string FrameName(const std::string& frame);

 private:
  // Serves one session; the destructor waits for every one still running, since the server that
  // calls it usually outlives this object.
  void Run(const std::shared_ptr<standin::WebSocketSession>& session);
  void Serve(const std::shared_ptr<standin::WebSocketSession>& session);
  void Record(const std::string& text);

  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  SessionScript m_script;
  std::function<void(const std::string&)> m_observer;
  std::shared_ptr<standin::WebSocketSession> m_live;
  std::vector<SessionFrame> m_frames;
  int m_sessions = 0;
  int m_running = 0;
  bool m_closing = false;
  bool m_negotiated = false;
  bool m_ended = false;
  int m_peerClose = 0;
  std::string m_complaint;
};

// The offer JSON the phone sends for one offer of the file server: id, sender, counts, size and
// file list (last name components and sizes) as the computer reads them.
std::string OfferJson(const std::string& taskId, const std::string& senderName,
                      const std::vector<std::pair<std::string, long long>>& files, bool withThumbnail);

}  // namespace phonestandin
