/*
 * Writes WebSocket frames to a non-waiting socket call, keeping what a direct send could not
 * finish so that the next frame starts on a clean boundary. Callers first obtain a claim on the
 * frame mutex and pass it to each send; the leftover bytes and the closed and broken flags are
 * guarded by that mutex. All sends end in one write loop, which either stops at a full socket
 * buffer or waits under a single deadline. Once the stream is broken, no further frame is
 * attempted.
 */
#include "ToolKit/PortHub/Src/ClientSender.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "base/LogHeader.h"

namespace {

const unsigned char kFinBit = 0x80;
const int kTextOpcode = 0x1;
const std::size_t kShortLength = 126;
const std::size_t kMediumLength = 0xFFFF;

}  // namespace

ClientSender::ClientSender(int socketFd, std::string logKey, std::string clientId)
    : m_fd(socketFd), m_logKey(std::move(logKey)), m_clientId(std::move(clientId)) {}

// The state is read only once the lock is held. Leftover bytes refuse the claim, because a new
// frame written now would land inside the unfinished one.
ClientSender::Claim ClientSender::TryClaim() {
  Claim claim(m_frameMutex, std::try_to_lock);
  if (claim.owns_lock() && (!m_rest.empty() || m_closed || m_broken)) claim.unlock();
  return claim;
}

ClientSender::Claim ClientSender::WaitClaim() { return Claim(m_frameMutex); }

// Builds an unmasked head with the length in network byte order. A size of 125 gives 2 bytes in
// all; 300 gives 126, 1, 44 after the opcode, 4 bytes; 70000 gives 127 and eight length bytes
// ending in 1, 17, 112, 10 bytes.
std::size_t ClientSender::Head(unsigned char (&head)[10], int opcode, std::size_t size) {
  std::size_t headSize = 0;
  head[headSize++] = static_cast<unsigned char>(kFinBit | opcode);
  if (size < kShortLength) {
    head[headSize++] = static_cast<unsigned char>(size);
  } else if (size <= kMediumLength) {
    head[headSize++] = 126;
    head[headSize++] = static_cast<unsigned char>(size >> 8);
    head[headSize++] = static_cast<unsigned char>(size);
  } else {
    head[headSize++] = 127;
    for (int shift = 56; shift >= 0; shift -= 8) head[headSize++] = static_cast<unsigned char>(size >> shift);
  }
  return headSize;
}

ClientSender::DirectResult ClientSender::SendDirect(Claim& claim, const std::string& text) noexcept {
  if (!claim.owns_lock() || m_closed || m_broken) return DirectResult::Failed;
  unsigned char head[10];
  const std::size_t headSize = Head(head, kTextOpcode, text.size());
  std::size_t done = 0;
  switch (Write(head, headSize, text.data(), text.size(), done, false)) {
    case WriteEnd::Done:
      return DirectResult::Sent;
    case WriteEnd::Broken:
      return DirectResult::Failed;
    case WriteEnd::Blocked:
      break;
  }
  // Not a byte is out, so the caller may still queue the text whole.
  if (done == 0) return DirectResult::NotSent;
  try {
    const std::size_t total = headSize + text.size();
    m_rest.reserve(total - done);
    // With a 4-byte head and 300 bytes of text, done = 2 keeps 2 head bytes and the whole text,
    // 302 bytes; done = 104 keeps no head and skips 100 text bytes, leaving 200.
    if (done < headSize) m_rest.assign(reinterpret_cast<const char*>(head) + done, headSize - done);
    const std::size_t payloadDone = done > headSize ? done - headSize : 0;
    m_rest.append(text, payloadDone, std::string::npos);
  } catch (...) {
    // Half a frame out and the rest lost: the stream can no longer be read in step.
    m_broken = true;
    return DirectResult::Failed;
  }
  return DirectResult::Handed;
}

bool ClientSender::FlushRest(Claim& claim) noexcept {
  if (!claim.owns_lock() || m_closed || m_broken) return false;
  if (m_rest.empty()) return true;
  std::size_t done = 0;
  if (Write(nullptr, 0, m_rest.data(), m_rest.size(), done, true) != WriteEnd::Done) return false;
  // Swapping with an empty string also gives up the buffer, which clear would keep for the life of
  // the client.
  std::string().swap(m_rest);
  return true;
}

// The rest and the new frame each get their own deadline, so one call can take up to twice
// kFrameTimeoutMs.
bool ClientSender::SendFrame(Claim& claim, int opcode, const char* payload, std::size_t size) noexcept {
  if (!FlushRest(claim)) return false;
  unsigned char head[10];
  const std::size_t headSize = Head(head, opcode, size);
  std::size_t done = 0;
  return Write(head, headSize, payload, size, done, true) == WriteEnd::Done;
}

// Takes the frame mutex itself, so a thread must release its claim before calling this.
void ClientSender::Close() noexcept {
  std::lock_guard<std::mutex> lock(m_frameMutex);
  m_closed = true;
}

// Written here rather than by the library, whose send time-out applies to each system call: a
// client taking a byte now and then would hold the thread for ever.
ClientSender::WriteEnd ClientSender::Write(const unsigned char* head, std::size_t headSize, const char* payload,
                                           std::size_t size, std::size_t& done, bool wait) noexcept {
  const std::size_t total = headSize + size;
  // Set once for the whole frame; progress does not extend it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameTimeoutMs);
  try {
  while (done < total) {
    iovec parts[2];
    int count = 0;
    // A partial write can end inside the head, so both parts are offered from the current position
    // on.
    if (done < headSize) {
      parts[count++] = iovec{const_cast<unsigned char*>(head) + done, headSize - done};
      if (size > 0) parts[count++] = iovec{const_cast<char*>(payload), size};
    } else {
      parts[count++] = iovec{const_cast<char*>(payload) + (done - headSize), total - done};
    }
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(count);
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE, and MSG_DONTWAIT keeps
    // the call from blocking whatever mode the socket is in.
    const ssize_t n = ::sendmsg(m_fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // Saved at once, since later calls may overwrite errno.
    const int err = errno;
    if (n < 0 && err == EINTR) continue;
    if (n < 0 && err != EAGAIN && err != EWOULDBLOCK) {
      OLOG_AT(4, m_logKey, false, "Client[%s] send error:%s !", m_clientId, std::strerror(err));
      m_broken = true;
      return WriteEnd::Broken;
    }
    if (!wait) return WriteEnd::Blocked;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      OLOG_AT(4, m_logKey, false, "Client[%s] send error:%s !", m_clientId,
              "the client took " + std::to_string(done) + " of " + std::to_string(total) + " bytes in " +
                  std::to_string(kFrameTimeoutMs / 1000) + " s");
      m_broken = true;
      return WriteEnd::Broken;
    }
    pollfd writable{m_fd, POLLOUT, 0};
    // Room, a time-out and an interrupted poll all lead back to another send; if that is still
    // blocked after the deadline, the check above ends the frame.
    if (::poll(&writable, 1, static_cast<int>(left)) < 0 && errno != EINTR) {
      OLOG_AT(4, m_logKey, false, "Client[%s] send error:%s !", m_clientId, std::strerror(errno));
      m_broken = true;
      return WriteEnd::Broken;
    }
  }
  } catch (...) {
    // Only the records can throw (out of memory): the frame's state is unknown.
    m_broken = true;
    return WriteEnd::Broken;
  }
  return WriteEnd::Done;
}
