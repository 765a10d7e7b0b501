/*
 * Plays the sending phone in a share session over one WebSocket. The server calls Run for a
 * connecting socket, and Serve takes it through the negotiation, the scripted offers and then a
 * loop that records frames and answers status reports. Test threads meanwhile send through m_live,
 * read results through the getters or block in WaitFor. m_lock guards the state both sides share,
 * and m_changed signals its changes. Offers count only if SetScript comes before the connection,
 * as Serve copies them at the start.
 */
#include "outside/phone/ShareSession.h"

#include <algorithm>
#include <cctype>

#include <json/json.h>

namespace phonestandin {

namespace {

// A bounded receive, so a stop or a scripted close is noticed between frames.
constexpr int kReceiveSliceMs = 100;
// How long the phone waits for the computer's negotiation and offer acknowledgements.
constexpr int kAnswerWaitMs = 30000;
constexpr const char* kAnswerFrame = "ack:3:status?{}";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// The kind count the file's extension adds to.
const char* KindOf(const std::string& name) {
  // Only the text after the last dot counts: "a.tar.JPG" gives "jpg" and so imageCount. Without a
  // dot the extension is empty and othersCount results.
  const auto dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : Lower(name.substr(dot + 1));
  if (ext == "jpg" || ext == "jpeg" || ext == "png" || ext == "gif" || ext == "heic") return "imageCount";
  if (ext == "mp4" || ext == "mov") return "videoCount";
  if (ext == "mp3" || ext == "flac" || ext == "m4a") return "audioCount";
  if (ext == "pdf" || ext == "txt" || ext == "doc" || ext == "docx") return "documentsCount";
  return "othersCount";
}

}  // namespace

ShareSession::ShareSession(standin::StandinServer& server) {
  server.WebSocketRoute(kPathShareSession, [this](const std::shared_ptr<standin::WebSocketSession>& s) { Run(s); });
}

ShareSession::~ShareSession() {
  std::shared_ptr<standin::WebSocketSession> live;
  {
    // The copy keeps the session alive after Serve resets m_live. Drop runs without the lock
    // because Serve needs it to finish.
    std::lock_guard<std::mutex> guard(m_lock);
    m_closing = true;
    live = m_live;
  }
  if (live) live->Drop();
  // A dropped session ends its receive at once; the wait is bounded all the same.
  std::unique_lock<std::mutex> guard(m_lock);
  m_changed.wait_for(guard, std::chrono::seconds(30), [this] { return m_running == 0; });
}

void ShareSession::Run(const std::shared_ptr<standin::WebSocketSession>& session) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // A session that connects once destruction has begun is turned away. The check and the count
    // share one lock, so the destructor cannot miss a session between them.
    if (m_closing) return;
    ++m_running;
  }
  Serve(session);
  std::lock_guard<std::mutex> guard(m_lock);
  --m_running;
  // Notified under the lock: the destructor cannot leave its wait, and destroy m_changed, until
  // notify_all has returned.
  m_changed.notify_all();
}

void ShareSession::SetScript(const SessionScript& script) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_script = script;
}

// Cuts at the first '?' so that colons in the JSON body don't count, then wants exactly two
// colons. "ack:1:sendRequest?{}" has them at 3 and 5, which leaves "sendRequest"; "a:b" and
// "a:b:c:d" both give "".
std::string ShareSession::FrameName(const std::string& frame) {
  const auto question = frame.find('?');
  const std::string head = frame.substr(0, question);
  const auto first = head.find(':');
  if (first == std::string::npos) return std::string();
  const auto second = head.find(':', first + 1);
  if (second == std::string::npos || head.find(':', second + 1) != std::string::npos) return std::string();
  return head.substr(second + 1);
}

void ShareSession::Record(const std::string& text) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    m_frames.push_back({text, std::chrono::steady_clock::now()});
    m_changed.notify_all();
  }
  // Outside the lock, so the observer may call Send, Frames or other locking methods without a
  // deadlock.
  if (m_observer) m_observer(text);
}

void ShareSession::Serve(const std::shared_ptr<standin::WebSocketSession>& session) {
  SessionScript script;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Per-session state starts afresh, while m_frames and m_complaint carry over from earlier
    // sessions.
    m_live = session;
    ++m_sessions;
    m_negotiated = false;
    m_ended = false;
    m_peerClose = 0;
    script = m_script;
    m_changed.notify_all();
  }
  auto complain = [this](const std::string& text) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_complaint.empty()) m_complaint = text;
  };
  // Fails on a time-out, a closed link or a differing frame, but only the last leaves a complaint.
  // The same JSON with other spacing counts as differing.
  auto expect = [&](const std::string& wanted) {
    std::string message;
    if (session->Receive(message, kAnswerWaitMs) != standin::WebSocketSession::Received::Message) return false;
    Record(message);
    if (message != wanted) complain(message);
    return message == wanted;
  };

  bool going = expect(kNegotiationFrame);
  if (going) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_negotiated = true;
    m_changed.notify_all();
  }
  for (const std::string& offer : script.offers) {
    if (!going) break;
    going = session->SendText(kOfferHead + offer) && expect(kOfferAckFrame);
  }
  int reports = 0;
  while (going && session->IsOpen()) {
    std::string message;
    const auto got = session->Receive(message, kReceiveSliceMs);
    if (got == standin::WebSocketSession::Received::Closed) break;
    if (got != standin::WebSocketSession::Received::Message) continue;
    Record(message);
    if (message.rfind("action:", 0) == 0 && FrameName(message) == "status") {
      ++reports;
      // Read at each report, so a test can change it within one session.
      SessionScript now;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        now = m_script;
      }
      if (now.answerReports) session->SendText(kAnswerFrame);
      // The limit can shrink within a session, hence ">=": with 3 reports counted, a new limit of
      // 2 closes at the fourth.
      if (now.closeAfterReports > 0 && reports >= now.closeAfterReports) session->Close();
    }
  }
  // What is still in flight after the close (the computer's answer) is recorded too.
  std::lock_guard<std::mutex> guard(m_lock);
  m_peerClose = session->PeerCloseCode();
  m_ended = true;
  m_live.reset();
  m_changed.notify_all();
}

bool ShareSession::Send(const std::string& frame) {
  std::shared_ptr<standin::WebSocketSession> live;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // SendText works on this copy with the lock released, so a slow link doesn't hold up Record or
    // the getters.
    live = m_live;
  }
  return live && live->SendText(frame);
}

long long ShareSession::SendMany(const std::string& frame, long long count) {
  std::shared_ptr<standin::WebSocketSession> live;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    live = m_live;
  }
  // Stops at the first failed send; stays 0 without a live session or for a count of 0 or less.
  long long sent = 0;
  while (live && sent < count && live->SendText(frame)) ++sent;
  return sent;
}

void ShareSession::Close(int code) {
  std::shared_ptr<standin::WebSocketSession> live;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    live = m_live;
  }
  if (live) live->Close(code);
}

void ShareSession::Drop() {
  std::shared_ptr<standin::WebSocketSession> live;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    live = m_live;
  }
  if (live) live->Drop();
}

std::vector<SessionFrame> ShareSession::Frames() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_frames;
}

std::vector<SessionFrame> ShareSession::StatusReports() const {
  std::vector<SessionFrame> reports;
  for (const SessionFrame& f : Frames())
    if (f.text.rfind("action:", 0) == 0 && FrameName(f.text) == "status") reports.push_back(f);
  return reports;
}

int ShareSession::Sessions() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_sessions;
}

bool ShareSession::Negotiated() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_negotiated;
}

int ShareSession::PeerCloseCode() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_peerClose;
}

bool ShareSession::SessionEnded() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_ended;
}

std::string ShareSession::Complaint() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_complaint;
}

bool ShareSession::WaitFor(const std::function<bool()>& check, int timeoutMs) const {
  // Fixed up front, so wake-ups for other changes don't stretch the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> guard(m_lock);
  while (true) {
    // The check may call getters that take m_lock, so holding it here would deadlock.
    guard.unlock();
    if (check()) return true;
    guard.lock();
    if (m_changed.wait_until(guard, until) == std::cv_status::timeout) {
      guard.unlock();
      // One last look, so a condition met right at the deadline still counts.
      return check();
    }
  }
}

std::string OfferJson(const std::string& taskId, const std::string& senderName,
                      const std::vector<std::pair<std::string, long long>>& files, bool withThumbnail) {
  Json::Value offer(Json::objectValue);
  Json::Value counts(Json::objectValue);
  Json::Value list(Json::arrayValue);
  long long total = 0;
  for (const auto& f : files) {
    // For "DCIM/a.jpg" the last slash is at 4 and "a.jpg" remains; without a slash npos + 1 wraps
    // to 0 and the whole name stays.
    Json::Value entry(Json::objectValue);
    // The offer names a file by its last component; the stream may carry folders.
    entry["name"] = f.first.substr(f.first.rfind('/') + 1);
    entry["size"] = static_cast<Json::Int64>(f.second);
    entry["mimeType"] = "application/octet-stream";
    list.append(entry);
    total += f.second;
    const char* kind = KindOf(f.first);
    // A kind not seen yet reads as null, which asInt turns into 0: two jpg files and one pdf give
    // imageCount 2 and documentsCount 1, and kinds without files stay out.
    counts[kind] = counts[kind].asInt() + 1;
  }
  offer["id"] = taskId;
  offer["senderId"] = "standin-phone";
  offer["senderName"] = senderName;
  offer["fileCount"] = static_cast<int>(files.size());
  offer["totalSize"] = static_cast<Json::Int64>(total);
  offer["olmarOptionalParams"] = counts;
  offer["file"] = list;
  if (withThumbnail) offer["thumbnail"] = "yes";
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  writer["emitUTF8"] = true;
  return Json::writeString(writer, offer);
}

}  // namespace phonestandin
