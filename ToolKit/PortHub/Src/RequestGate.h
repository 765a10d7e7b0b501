#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Stands between the listening socket and the HTTP server's worker threads, so that a client that
// sends slowly or not at all cannot hold them: one thread accepts every connection and watches it
// (without reading) until its request headers are complete in the socket's buffer; only then is it
// handed to the HTTP server. A connection whose headers are not complete in time is closed. The
// same thread shuts down a connection whose request body is not read in time.
class RequestGate {
 public:
  using Clock = std::chrono::steady_clock;

  // A request's headers must be complete this long after the connection is made.
  static constexpr int kHeaderDeadlineMs = 10000;
  // Its body must have been read this long after the headers.
  static constexpr int kBodyDeadlineMs = 30000;
  // A header block larger than this is refused: it must fit the socket's buffer to be seen whole.
  static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
  // Connections waiting for their headers; a new one beyond this closes the oldest.
  static constexpr std::size_t kMaxWaiting = 512;
  // How long a handed-over connection is remembered for its body deadline: one that waits longer
  // for a worker thread is served without it.
  static constexpr int kHandOverMemoryMs = 10 * 60 * 1000;

  struct Deadlines {
    int headersMs = kHeaderDeadlineMs;
    int bodyMs = kBodyDeadlineMs;
  };

  RequestGate(std::string logKey, Deadlines deadlines);
  ~RequestGate();
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  // Starts accepting on the listening socket (made non-blocking). False when the gate cannot run.
  bool Start(int listenFd);
  // Closes every connection not yet handed over and ends the thread; later calls do nothing.
  void Stop();

  // For the HTTP server's acceptor: true when a connection with complete headers is ready within
  // timeoutMs.
  bool WaitReady(long timeoutMs);
  // The oldest ready connection, now owned by the caller; -1 when none.
  int TakeReady();
  // The acceptor made the connection over to the peer at this address (as the HTTP library writes
  // it). The worker serving the request finds the connection by that address: it never reads the
  // library's socket object, whose life a thread checker cannot follow.
  void HandedOver(const std::string& peer, int fd);

  // Starts the body deadline of the request from that peer; its connection's descriptor, or -1
  // when the gate does not know it.
  int WatchBody(const std::string& peer);
  // Ends it; false when the deadline had passed and the connection was shut down.
  bool EndWatch(int fd);
  int BodyDeadlineMs() const { return m_deadlines.bodyMs; }

 private:
  struct Waiting {
    Clock::time_point deadline;
    std::size_t checked = 0;  // bytes already searched for the end of the headers
    std::string peer;
  };
  struct HandOver {
    int fd;
    Clock::time_point at;
  };
  struct BodyWatch {
    Clock::time_point deadline;
    bool expired = false;
  };

  void Run();
  void Wake();
  void AcceptAll();
  void Check(int fd, std::uint32_t events);
  void ExpireDeadlines();
  int NextTimeoutMs();
  void CloseWaiting(int fd, const char* why, bool logged);
  void CloseOldestWaiting();

  const std::string m_logKey;
  const Deadlines m_deadlines;
  int m_listenFd = -1;
  int m_epollFd = -1;
  int m_wakeFd = -1;
  std::thread m_thread;
  std::atomic<bool> m_stopping{false};
  // The gate thread's own.
  std::map<int, Waiting> m_waiting;
  std::vector<char> m_peek;

  std::mutex m_mutex;
  std::condition_variable m_readyCv;
  std::deque<int> m_ready;
  std::map<int, BodyWatch> m_bodies;
  std::map<std::string, HandOver> m_handedOver;
  std::deque<std::pair<Clock::time_point, std::string>> m_handOverOrder;
  bool m_stopped = false;
};
