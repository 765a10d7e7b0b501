/*
 * Serves offers as one continuous stream per download, with faults chosen by a script. Download
 * takes a snapshot of the offer and script under m_lock and turns it into pieces, whose lengths
 * add up to the announced stream length; Stream later writes those pieces without holding the
 * lock, taking it only briefly to publish progress or to wait. Wait, Release and Stop meet on one
 * condition variable, so a sleeping stream can be woken from another thread. Offers and the script
 * must be set before the request they are meant for, since a running stream keeps its own copies.
 */
#include "outside/phone/ShareFiles.h"

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "outside/standin/Programs.h"

namespace phonestandin {

namespace {

constexpr std::size_t kHeaderBytes = 30;
constexpr std::size_t kNameLengthAt = 26;
constexpr std::size_t kSplitInsideFixed = 20;  // where SplitHeaders cuts the fixed part
constexpr int kSplitPauseMs = 20;               // long enough that the pieces arrive apart
constexpr std::size_t kSmallChunkBytes = 1000;
constexpr std::size_t kTrickleBytes = 256;
constexpr int kTrickleIntervalMs = 5;
constexpr std::size_t kReadBlock = 1 << 16;
constexpr unsigned long long kZip32Max = 0xFFFFFFFFull;
constexpr const char* kUnknownName = "DCIM/not-offered.bin";
constexpr const char* kDotDotName = "DCIM/..";
constexpr char kExtraByte = 'e';

// Overwrites in place, so out must already reach at + bytes. The lowest byte goes first: 300
// (0x012C) in two bytes becomes 2C, 01.
void PutLittleEndian(std::string& out, std::size_t at, unsigned long long value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Blocks until the program ends. A program killed by a signal fails the WIFEXITED test and counts
// as a failure, like a nonzero exit code.
bool RunCertTool(const std::vector<std::string>& argv) {
  const pid_t pid = standin::StartProgram(argv, "/dev/null");
  if (pid < 0) return false;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Takes one of three shapes: a header in text, a byte range of file, or a repeated entry in text.
// Stream tests repeats first, then header, and treats the rest as file data.
struct ShareFiles::Piece {
  std::string text;      // a header, or ...
  std::string file;      // ... the bytes of a spool file
  long long length = 0;  // of either (of all the repeats)
  bool header = false;
  int entry = 0;
  long long repeats = 0;  // > 0: text is one whole entry, sent this many times
};

ShareFiles::ShareFiles(const std::string& spoolFolder) : m_spool(spoolFolder) {
  if (m_spool.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "share-spool-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, which is why it gets the string's own
    // buffer. m_ownSpool is set only on success, so the destructor never deletes a folder that the
    // caller named.
    if (::mkdtemp(&pattern[0])) {
      m_spool = pattern;
      m_ownSpool = true;
    }
  } else {
    std::error_code ignored;
    std::filesystem::create_directories(m_spool, ignored);
  }
  m_server.Route("GET", kPathShareDownload, [this](const standin::Request& r) { return Download(r); });
  m_server.Route("GET", kPathShareThumbnail, [this](const standin::Request& r) { return Thumbnail(r); });
}

ShareFiles::~ShareFiles() {
  // The server has to be down before the folder goes, as a running stream still reads spool files
  // from it.
  Stop();
  if (m_ownSpool) {
    std::error_code ignored;
    std::filesystem::remove_all(m_spool, ignored);
  }
}

bool ShareFiles::Start(const standin::TlsFiles& tls, unsigned short port, bool tls10Only) {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Cleared before the server starts; left over from an earlier Stop, it would make the first
    // Wait of a new stream give up at once.
    m_stopping = false;
  }
  m_server.UseTls(tls);
  if (tls10Only) m_server.LimitToTls10();
  return m_server.Start(port);
}

void ShareFiles::Stop() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Set under the lock so that a waiter cannot miss it between testing its condition and going
    // to sleep. The lock is dropped again before the server stops, because a stream that is ending
    // may still need it.
    m_stopping = true;
  }
  // A held or trickling stream ends first, or the server would wait for it.
  m_changed.notify_all();
  m_server.Stop();
}

std::string ShareFiles::Address() const { return "127.0.0.1:" + std::to_string(m_server.Port()); }

std::string ShareFiles::Spool(const std::string& bytes) {
  std::string path;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // The counter is taken under the lock, so two threads calling at once get different files; the
    // slow write then happens outside it.
    path = m_spool + "/spool-" + std::to_string(m_spoolCount++);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? path : std::string();
}

void ShareFiles::AddOffer(const std::string& taskId, const std::vector<ShareEntry>& entries) {
  std::lock_guard<std::mutex> guard(m_lock);
  // A second offer with the same task id replaces the first.
  m_offers[taskId] = entries;
}

void ShareFiles::SetThumbnail(const std::string& taskId, const std::string& bytes) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_thumbnails[taskId] = bytes;
}

void ShareFiles::SetScript(const ShareScript& script) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_script = script;
  // Arms the hold point again. A Release made before this call therefore does not count for the
  // new script.
  m_released = false;
}

void ShareFiles::Release() {
  {
    std::lock_guard<std::mutex> guard(m_lock);
    // Stays set until the next SetScript, so later streams under the same script pass their hold
    // point without waiting.
    m_released = true;
  }
  m_changed.notify_all();
}

long long ShareFiles::SentBytes() const {
  std::lock_guard<std::mutex> guard(m_lock);
  return m_sent;
}

// Fields not written here stay zero, among them the compression method, where 0 means stored. Both
// size fields stop at 0xFFFFFFFF, so an entry of 5 GiB carries that value and not its low 32 bits.
// The name length has two bytes, so a name must stay below 65536 bytes.
std::string ShareFiles::EntryHeader(const std::string& name, unsigned long long size) {
  // A ZIP local file header of a stored entry; the program reads only the name length.
  std::string header(kHeaderBytes, '\0');
  PutLittleEndian(header, 0, 0x04034b50, 4);
  PutLittleEndian(header, 4, 20, 2);
  PutLittleEndian(header, 18, std::min(size, kZip32Max), 4);
  PutLittleEndian(header, 22, std::min(size, kZip32Max), 4);
  PutLittleEndian(header, kNameLengthAt, name.size(), 2);
  return header + name;
}

// Counts the offer as it was added, without the script's extra entries or changed names. A file
// "a.jpg" of 100 bytes adds 30 + 5 + 100 = 135; an unreadable spool file adds only its header and
// name, whereas Download answers 500 for it.
long long ShareFiles::StreamLength(const std::string& taskId) const {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_offers.find(taskId);
  if (found == m_offers.end()) return -1;
  long long total = 0;
  for (const ShareEntry& e : found->second) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(e.spoolPath, ec);
    total += static_cast<long long>(kHeaderBytes + e.name.size()) + (ec ? 0 : static_cast<long long>(size));
  }
  return total;
}

standin::Reply ShareFiles::Download(const standin::Request& request) {
  if (request.QueryValue("name") != kShareStreamName) return standin::Reply::Text(400, "bad name");
  std::vector<Piece> pieces;
  ShareScript script;
  {
    std::lock_guard<std::mutex> guard(m_lock);
    const auto found = m_offers.find(request.QueryValue("taskId"));
    if (found == m_offers.end()) return standin::Reply::Text(404, "no such task");
    script = m_script;
    // Reset only once the task is known, so a refused request leaves the count of the last stream
    // in place.
    m_sent = 0;
    int index = 0;
    for (const ShareEntry& e : found->second) {
      std::error_code ec;
      const auto size = std::filesystem::file_size(e.spoolPath, ec);
      if (ec) return standin::Reply::Text(500, "spool file missing");
      std::string name = e.name;
      if (index == script.entry && script.variant == ShareVariant::UnknownName) name = kUnknownName;
      if (index == script.entry && script.variant == ShareVariant::DotDotName) name = kDotDotName;
      Piece header;
      header.text = EntryHeader(name, size);
      header.length = static_cast<long long>(header.text.size());
      header.header = true;
      header.entry = index;
      Piece data;
      data.file = e.spoolPath;
      // The size is fixed here, and Stream reads no further than this even if the file grows
      // meanwhile.
      data.length = static_cast<long long>(size);
      data.entry = index;
      pieces.push_back(header);
      pieces.push_back(data);
      ++index;
    }
    if (script.extraEntries > 0) {
      std::string name = script.extraName;
      if (name.empty() && !found->second.empty()) name = found->second.back().name;
      Piece extra;
      // One entry is built whole and repeated, so memory depends on extraSize and not on the
      // count. A million empty entries named "a.jpg" need a text of 35 bytes and announce
      // 35,000,000.
      extra.text = EntryHeader(name, static_cast<unsigned long long>(script.extraSize)) +
                   std::string(static_cast<std::size_t>(script.extraSize), kExtraByte);
      extra.repeats = script.extraEntries;
      extra.length = static_cast<long long>(extra.text.size()) * extra.repeats;
      extra.entry = index;
      pieces.push_back(extra);
    }
  }
  standin::Reply reply;
  reply.contentType = "application/octet-stream";
  reply.streamLength = 0;
  // The abort variants are not subtracted: they announce the full length and then fall short of
  // it.
  for (const Piece& p : pieces) reply.streamLength += p.length;
  reply.stream = [this, pieces, script](std::ostream& out) { return Stream(out, pieces, script); };
  return reply;
}

standin::Reply ShareFiles::Thumbnail(const standin::Request& request) {
  std::lock_guard<std::mutex> guard(m_lock);
  const auto found = m_thumbnails.find(request.QueryValue("taskId"));
  if (found == m_thumbnails.end()) return standin::Reply::Text(404, "no thumbnail");
  standin::Reply reply = standin::Reply::Text(200, found->second);
  // Set after Text so that it replaces the content type chosen there.
  reply.contentType = "image/jpeg";
  return reply;
}

// The timed form ignores m_released, so Release does not shorten a pause or a trickle interval. If
// the phone is both released and stopping, stopping wins.
bool ShareFiles::Wait(int ms) {
  std::unique_lock<std::mutex> guard(m_lock);
  if (ms < 0)
    m_changed.wait(guard, [this] { return m_stopping || m_released; });
  else
    m_changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return m_stopping; });
  return !m_stopping;
}

// Returns false when the stream ends early, by script, by Stop, by a failed write or by a file
// that is too short.
bool ShareFiles::Stream(std::ostream& out, const std::vector<Piece>& pieces, const ShareScript& script) {
  std::size_t chunk = 0;
  int interval = 0;
  if (script.variant == ShareVariant::SmallChunks) chunk = script.chunkBytes ? script.chunkBytes : kSmallChunkBytes;
  if (script.variant == ShareVariant::SlowTrickle) {
    chunk = script.chunkBytes ? script.chunkBytes : kTrickleBytes;
    interval = script.intervalMs ? script.intervalMs : kTrickleIntervalMs;
  }
  long long sent = 0;
  // Lives outside send, so chunks run across piece borders: with 1000-byte chunks, a 35-byte
  // header is followed by 965 bytes of data before the flush.
  std::size_t sinceFlush = 0;
  bool held = false;
  // Writes n bytes, flushing at chunk ends and holding at the hold point.
  auto send = [&](const char* p, std::size_t n) {
    // The second half of the condition keeps the loop alive when the hold point falls exactly on
    // the end of this write, even the last one of the stream. With holdAfterBytes 50 and writes of
    // 35 and 100 bytes, the second write sends 15, holds, then sends 85.
    while (n > 0 || (!held && script.holdAfterBytes >= 0 && sent >= script.holdAfterBytes)) {
      if (!held && script.holdAfterBytes >= 0 && sent >= script.holdAfterBytes) {
        out.flush();
        held = true;
        if (!Wait(-1)) return false;
        continue;
      }
      std::size_t take = n;
      // take cannot become zero here: sinceFlush returns to 0 as soon as it reaches chunk, and a
      // hold point already reached was handled above.
      if (chunk) take = std::min(take, chunk - sinceFlush);
      if (!held && script.holdAfterBytes >= 0)
        take = std::min<std::size_t>(take, static_cast<std::size_t>(script.holdAfterBytes - sent));
      out.write(p, static_cast<std::streamsize>(take));
      if (!out) return false;
      p += take;
      n -= take;
      sent += static_cast<long long>(take);
      sinceFlush += take;
      {
        std::lock_guard<std::mutex> guard(m_lock);
        m_sent = sent;
      }
      if (chunk && sinceFlush >= chunk) {
        out.flush();
        sinceFlush = 0;
        if (interval && !Wait(interval)) return false;
      }
    }
    return static_cast<bool>(out);
  };
  auto pause = [&] {
    out.flush();
    return Wait(kSplitPauseMs);
  };

  std::vector<char> block(kReadBlock);
  for (const Piece& piece : pieces) {
    if (piece.repeats > 0) {
      // Whole entries side by side in blocks of about kReadBlock bytes.
      const long long perBlock =
          std::max<long long>(1, static_cast<long long>(kReadBlock / piece.text.size()));
      std::string many;
      for (long long i = 0; i < std::min(perBlock, piece.repeats); ++i) many += piece.text;
      for (long long left = piece.repeats; left > 0;) {
        const long long now = std::min(perBlock, left);
        if (!send(many.data(), static_cast<std::size_t>(now) * piece.text.size())) return false;
        left -= now;
      }
      continue;
    }
    if (piece.header) {
      const std::string& h = piece.text;
      if (script.variant == ShareVariant::AbortInHeader && piece.entry == script.entry) {
        // The result is ignored because the stream ends here either way; the flush pushes the 20
        // bytes out before the cut.
        send(h.data(), kSplitInsideFixed);
        out.flush();
        return false;
      }
      if (script.variant == ShareVariant::SplitHeaders) {
        // The second cut falls in the middle of the name. For "DCIM/a.jpg" it is 30 + 10 / 2 = 35,
        // giving pieces of 20, 15 and 5 bytes. No pause follows the last piece, so it may travel
        // together with the file's data.
        const std::size_t second = kHeaderBytes + (h.size() - kHeaderBytes) / 2;
        if (!send(h.data(), kSplitInsideFixed) || !pause()) return false;
        if (!send(h.data() + kSplitInsideFixed, second - kSplitInsideFixed) || !pause()) return false;
        if (!send(h.data() + second, h.size() - second)) return false;
      } else if (!send(h.data(), h.size())) {
        return false;
      }
      continue;
    }
    long long limit = piece.length;
    const bool cut = script.variant == ShareVariant::AbortMidFile && piece.entry == script.entry;
    // Rounds down: 101 bytes are cut after 50, and a file of 0 or 1 bytes sends no data at all.
    if (cut) limit = piece.length / 2;
    std::ifstream in(piece.file, std::ios::binary);
    long long done = 0;
    while (done < limit) {
      const std::size_t want = static_cast<std::size_t>(std::min<long long>(kReadBlock, limit - done));
      in.read(block.data(), static_cast<std::streamsize>(want));
      const std::size_t got = static_cast<std::size_t>(in.gcount());
      // Nothing read before the limit means the file is gone or has shrunk since Download measured
      // it; the announced length can no longer be met.
      if (got == 0 || !send(block.data(), got)) return false;
      done += static_cast<long long>(got);
    }
    if (cut) {
      out.flush();
      return false;
    }
  }
  return true;
}

// The folder must exist already. The paths in files are filled in even when the tool fails, so
// only the result tells whether they can be used. -nodes leaves the key without a passphrase, so
// loading it needs no prompt, and the IP entry in subjectAltName is what clients match when they
// connect by address.
bool MakeSelfSignedCertificate(const std::string& folder, standin::TlsFiles& files) {
  files.certFile = folder + "/phone.pem";
  files.keyFile = folder + "/phone.key";
  // Self-signed: the certificate is its own authority.
  files.caFile = files.certFile;
  return RunCertTool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", files.keyFile, "-out", files.certFile, "-days", "2", "-subj", "/CN=127.0.0.1",
                   "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"});
}

}  // namespace phonestandin
