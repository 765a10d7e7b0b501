#pragma once
#include <cstddef>
#include <mutex>
#include <string>

// Writes one WebSocket client's frames, from its connection's thread and, for a text the host
// sends while nothing is queued or being sent for the client, straight from the host's thread.
// One frame at a time: a writer holds the claim for a whole frame, so frames never interleave,
// and the claim held from taking a text to writing it keeps the texts in order. A direct send
// never waits for the client: what the socket does not take at once is left for the connection.
class ClientSender {
 public:
  using Claim = std::unique_lock<std::mutex>;

  enum class DirectResult {
    Sent,      // the whole frame went out
    NotSent,   // nothing went out: the text is to be queued in front of the others
    Handed,    // part went out; the connection writes the rest before anything else
    Failed,    // the connection is broken or closed
  };

  ClientSender(int socketFd, std::string logKey, std::string clientId);
  ClientSender(const ClientSender&) = delete;
  ClientSender& operator=(const ClientSender&) = delete;

  // The claim when no frame is being written, no rest is left and the socket is open; an empty
  // claim otherwise. Never waits.
  Claim TryClaim();
  // Waits for the claim; the connection's thread only.
  Claim WaitClaim();
  // One attempt to write a text frame without waiting; the claim from TryClaim.
  DirectResult SendDirect(Claim& claim, const std::string& text) noexcept;
  // Writes what a direct send left, then the frame; the client must take each within the frame
  // time-out. False when the connection broke or was closed.
  bool SendFrame(Claim& claim, int opcode, const char* payload, std::size_t size) noexcept;
  // Writes what a direct send left. False when the connection broke or was closed.
  bool FlushRest(Claim& claim) noexcept;
  // No frame is written after this; waits for one being written.
  void Close() noexcept;

  // A frame is given up when the client has not taken all of it within this time.
  static constexpr int kFrameTimeoutMs = 5000;

 private:
  enum class WriteEnd { Done, Blocked, Broken };
  // The frame's head: final bit, opcode and payload length; its size.
  static std::size_t Head(unsigned char (&head)[10], int opcode, std::size_t size);
  // Writes head then payload from byte done on, adding what was written to done. Without a
  // deadline it stops at the first full socket buffer (Blocked); with one it waits for room until
  // then and gives up after it (Broken).
  WriteEnd Write(const unsigned char* head, std::size_t headSize, const char* payload, std::size_t size,
                 std::size_t& done, bool wait) noexcept;

  const int m_fd;
  const std::string m_logKey;
  const std::string m_clientId;
  std::mutex m_frameMutex;
  // Under the frame mutex.
  std::string m_rest;
  bool m_closed = false;
  bool m_broken = false;
};
