/*
 * Accepts connections on one epoll thread and holds each until its header block is complete, so
 * that a slow client does not occupy a worker. Finished connections pass through m_ready to the
 * caller of WaitReady and TakeReady; HandedOver then records the peer, WatchBody turns that record
 * into a body deadline, and EndWatch lifts it. Only the gate's thread touches m_waiting until Stop
 * has joined it, so that map needs no lock. The ready queue, body watches and hand-over records
 * are shared and guarded by m_mutex.
 */
#include "ToolKit/PortHub/Src/RequestGate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "ToolKit/PortHub/Src/PortHubLog.h"
#include "base/LogHeader.h"

namespace {

const int kMaxEvents = 64;
// Tags the two descriptors of the gate itself in epoll's data; connections carry their descriptor.
const std::uint64_t kWakeTag = ~std::uint64_t(0);
// Both tags lie at the top of the 64-bit range, where no descriptor, a non-negative int, can
// reach.
const std::uint64_t kListenTag = kWakeTag - 1;

std::string PeerText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {0};
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  return "unknown peer";
}

bool IsBlank(char c) { return c == '\r' || c == '\n' || c == ' ' || c == '\t'; }

// True when data holds a complete header block. Blank lines before the request line do not count:
// the HTTP server skips them and would otherwise wait for the request itself on a worker thread.
bool HeadersComplete(const char* data, std::size_t size, std::size_t checked) {
  std::size_t start = 0;
  while (start < size && IsBlank(data[start])) ++start;
  if (start == size) return false;
  // Bytes searched at an earlier peek are skipped, except the last two, since the ending may be
  // split between peeks. If "GET / HTTP/1.1" CR LF CR (17 bytes) came first, the search resumes at
  // 15, the LF, and finds LF CR LF once the next byte arrives.
  std::size_t from = std::max(start, checked >= 2 ? checked - 2 : 0);
  for (std::size_t i = from; i < size; ++i) {
    if (data[i] != '\n' || i <= start) continue;
    // An empty line ends the block: LF LF or LF CR LF.
    if (i + 1 < size && data[i + 1] == '\n') return true;
    if (i + 2 < size && data[i + 1] == '\r' && data[i + 2] == '\n') return true;
  }
  return false;
}

}  // namespace

RequestGate::RequestGate(std::string logKey, Deadlines deadlines)
    : m_logKey(std::move(logKey)), m_deadlines(deadlines), m_peek(kMaxHeaderBytes) {}

RequestGate::~RequestGate() { Stop(); }

bool RequestGate::Start(int listenFd) {
  m_listenFd = listenFd;
  // AcceptAll accepts until nothing is pending; on a blocking socket its last accept would hold up
  // the thread and every deadline with it.
  const int flags = ::fcntl(listenFd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(listenFd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  m_epollFd = ::epoll_create1(EPOLL_CLOEXEC);
  m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (m_epollFd < 0 || m_wakeFd < 0) return false;
  epoll_event wake{};
  wake.events = EPOLLIN;
  wake.data.u64 = kWakeTag;
  epoll_event listen{};
  listen.events = EPOLLIN;
  listen.data.u64 = kListenTag;
  if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, m_wakeFd, &wake) != 0 ||
      ::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, listenFd, &listen) != 0)
    return false;
  // Started last, because Run uses both descriptors. After a false return no thread runs, and Stop
  // closes whatever was opened. The listening socket is not closed here or in Stop; it stays the
  // caller's.
  m_thread = std::thread([this] { Run(); });
  return true;
}

void RequestGate::Stop() {
  // Only the first call does the work, so the destructor may follow an explicit Stop.
  if (m_stopping.exchange(true)) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Set under the mutex so that WaitReady cannot check its condition, miss the notification and
    // sleep on.
    m_stopped = true;
  }
  m_readyCv.notify_all();
  // The thread may be sleeping without a timeout, so it must be woken before the join. Only after
  // the join may m_waiting be touched from here.
  Wake();
  if (m_thread.joinable()) m_thread.join();
  for (auto& waiting : m_waiting) ::close(waiting.first);
  m_waiting.clear();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // These were never taken, so the gate still owns them. Descriptors in m_bodies belong to their
    // workers and are only forgotten.
    for (int fd : m_ready) ::close(fd);
    m_ready.clear();
    m_bodies.clear();
    m_handedOver.clear();
    m_handOverOrder.clear();
  }
  if (m_epollFd >= 0) ::close(m_epollFd);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
  m_epollFd = m_wakeFd = -1;
}

bool RequestGate::WaitReady(long timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_readyCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !m_ready.empty() || m_stopped; });
  // False means a timeout or a stop with nothing ready. With several takers, true does not reserve
  // a connection, so TakeReady can still return -1.
  return !m_ready.empty();
}

int RequestGate::TakeReady() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_ready.empty()) return -1;
  const int fd = m_ready.front();
  m_ready.pop_front();
  return fd;
}

void RequestGate::HandedOver(const std::string& peer, int fd) {
  const auto now = Clock::now();
  std::lock_guard<std::mutex> lock(m_mutex);
  // A peer address belongs to one open connection at a time: a newer connection replaces the entry.
  m_handedOver[peer] = HandOver{fd, now};
  m_handOverOrder.emplace_back(now, peer);
  const auto forgetBefore = now - std::chrono::milliseconds(kHandOverMemoryMs);
  while (!m_handOverOrder.empty() && m_handOverOrder.front().first < forgetBefore) {
    auto it = m_handedOver.find(m_handOverOrder.front().second);
    // The times are compared because the peer may have been handed over again since: the old order
    // record must not erase the newer entry. This pruning removes records that no WatchBody call
    // ever picked up.
    if (it != m_handedOver.end() && it->second.at == m_handOverOrder.front().first) m_handedOver.erase(it);
    m_handOverOrder.pop_front();
  }
}

int RequestGate::WatchBody(const std::string& peer) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Stop closes the wake descriptor only after it has marked the gate stopped under this lock.
  if (m_stopped) return -1;
  auto it = m_handedOver.find(peer);
  if (it == m_handedOver.end()) return -1;
  const int fd = it->second.fd;
  // Each record serves one call; a second WatchBody for the same hand-over returns -1.
  m_handedOver.erase(it);
  m_bodies[fd] = BodyWatch{Clock::now() + std::chrono::milliseconds(m_deadlines.bodyMs), false};
  // The thread's sleep may end later than this deadline.
  Wake();
  return fd;
}

void RequestGate::Wake() {
  if (m_wakeFd < 0) return;
  const std::uint64_t one = 1;
  // The eventfd adds up writes, so several wakes before the thread reads become one.
  ssize_t n = ::write(m_wakeFd, &one, sizeof(one));
  (void)n;
}

// Returns false only when the body deadline passed and the connection was shut down; an unknown
// descriptor counts as in time. Call it before closing the descriptor: the number may be reused,
// and a watch left behind would then shut down a stranger's connection.
bool RequestGate::EndWatch(int fd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_bodies.find(fd);
  if (it == m_bodies.end()) return true;
  const bool intime = !it->second.expired;
  m_bodies.erase(it);
  return intime;
}

void RequestGate::Run() {
  epoll_event events[kMaxEvents];
  while (!m_stopping.load()) {
    const int count = ::epoll_wait(m_epollFd, events, kMaxEvents, NextTimeoutMs());
    // An interrupted wait falls through with no events to handle, and the deadlines are still
    // checked.
    if (count < 0 && errno != EINTR) {
      OLOG_AT(4, m_logKey, false, "Request gate wait failed: %s", std::strerror(errno));
      break;
    }
    for (int i = 0; i < count; ++i) {
      const std::uint64_t tag = events[i].data.u64;
      if (tag == kWakeTag) {
        std::uint64_t value = 0;
        // Reading resets the counter; otherwise the descriptor would stay readable and the loop
        // would spin.
        ssize_t n = ::read(m_wakeFd, &value, sizeof(value));
        (void)n;
      } else if (tag == kListenTag) {
        AcceptAll();
      } else {
        Check(static_cast<int>(tag), events[i].events);
      }
    }
    // Runs after the events, so headers that arrived in this round win over a deadline that has
    // just passed.
    ExpireDeadlines();
  }
}

void RequestGate::AcceptAll() {
  for (;;) {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    // Blocking, as the HTTP server expects of its connections; the gate only peeks without waiting.
    const int fd = ::accept4(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      // These errors concern one call or one connection, so the loop goes on to the next.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        OLOG_AT(4, m_logKey, false, "Accepting a connection failed: %s", std::strerror(errno));
      return;
    }
    // Room is made before the new entry is added, which keeps the map within kMaxWaiting.
    if (m_waiting.size() >= kMaxWaiting) CloseOldestWaiting();
    Waiting waiting;
    waiting.deadline = Clock::now() + std::chrono::milliseconds(m_deadlines.headersMs);
    waiting.peer = PeerText(address);
    epoll_event watch{};
    // Edge-triggered: peeking leaves the bytes in the socket, so only new bytes should wake us.
    watch.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    watch.data.u64 = static_cast<std::uint64_t>(fd);
    if (::epoll_ctl(m_epollFd, EPOLL_CTL_ADD, fd, &watch) != 0) {
      OLOG_AT(4, m_logKey, false, "Watching the connection from %s failed: %s", waiting.peer, std::strerror(errno));
      ::close(fd);
      continue;
    }
    m_waiting.emplace(fd, std::move(waiting));
    // Bytes may have come with the connection.
    Check(fd, 0);
  }
}

void RequestGate::Check(int fd, std::uint32_t events) {
  auto it = m_waiting.find(fd);
  // An event for a descriptor no longer waiting is ignored.
  if (it == m_waiting.end()) return;
  int available = 0;
  if (::ioctl(fd, FIONREAD, &available) == 0 && static_cast<std::size_t>(available) > it->second.checked) {
    const std::size_t want = std::min(static_cast<std::size_t>(available), kMaxHeaderBytes);
    // MSG_PEEK leaves the bytes in the socket, so the HTTP server later reads the request from its
    // first byte.
    const ssize_t n = ::recv(fd, m_peek.data(), want, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      const std::size_t size = static_cast<std::size_t>(n);
      if (HeadersComplete(m_peek.data(), size, it->second.checked)) {
        ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
        // The gate gives the connection up before it is published: once it is in m_ready another
        // thread may take and close it at any moment.
        m_waiting.erase(it);
        {
          std::lock_guard<std::mutex> lock(m_mutex);
          m_ready.push_back(fd);
        }
        m_readyCv.notify_one();
        return;
      }
      it->second.checked = size;
      // The peek buffer is full and holds no end of headers. A request whose headers end within
      // the limit has already left above, however much body follows.
      if (size >= kMaxHeaderBytes) {
        CloseWaiting(fd, "request headers over the size limit", true);
        return;
      }
    }
  }
  // Looked at last, so a client that sends a whole request and then closes its sending side is
  // still served.
  if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) CloseWaiting(fd, "the client ended it before its request", false);
}

void RequestGate::CloseWaiting(int fd, const char* why, bool logged) {
  auto it = m_waiting.find(fd);
  if (it == m_waiting.end()) return;
  if (logged) OLOG_AT(3, m_logKey, false, "Connection from %s closed: %s", it->second.peer, why);
  ::epoll_ctl(m_epollFd, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  m_waiting.erase(it);
}

void RequestGate::CloseOldestWaiting() {
  auto oldest = m_waiting.end();
  // Every connection gets the same time for its headers, so the earliest deadline marks the one
  // that has waited longest.
  for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
    if (oldest == m_waiting.end() || it->second.deadline < oldest->second.deadline) oldest = it;
  if (oldest != m_waiting.end())
    CloseWaiting(oldest->first, "too many connections waiting for their request headers", true);
}

void RequestGate::ExpireDeadlines() {
  const auto now = Clock::now();
  // Collected first, because CloseWaiting erases from the map and would invalidate the iterator of
  // a loop over it.
  std::vector<int> late;
  for (const auto& waiting : m_waiting)
    if (waiting.second.deadline <= now) late.push_back(waiting.first);
  for (int fd : late) {
    const std::string why =
        "request headers not complete within " + std::to_string(m_deadlines.headersMs) + " ms";
    CloseWaiting(fd, why.c_str(), true);
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto& body : m_bodies) {
    // An expired watch stays listed so that EndWatch can report it, and is skipped here so that it
    // is shut down only once.
    if (body.second.expired || body.second.deadline > now) continue;
    // The worker reading the body sees the end of the stream; the descriptor stays its own to close.
    body.second.expired = true;
    ::shutdown(body.first, SHUT_RDWR);
    // The mutex is held through the shutdown, so once EndWatch has returned no shutdown can reach
    // that descriptor.
    OLOG_AT(3, m_logKey, false, "Request body not read within %d ms: connection shut down", m_deadlines.bodyMs);
  }
}

int RequestGate::NextTimeoutMs() {
  Clock::time_point next = Clock::time_point::max();
  for (const auto& waiting : m_waiting) next = std::min(next, waiting.second.deadline);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& body : m_bodies)
      if (!body.second.expired) next = std::min(next, body.second.deadline);
  }
  // With no deadline pending, -1 lets epoll_wait sleep until an event or a Wake.
  if (next == Clock::time_point::max()) return -1;
  // The cast drops the fraction: 12.7 ms left becomes 12, and the wait is then 13.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
  // Rounded up, so the wake comes at or after the deadline rather than just before it.
  return left < 0 ? 0 : static_cast<int>(left) + 1;
}
