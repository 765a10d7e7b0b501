#pragma once
// The phone's file server for a share session, on 127.0.0.1 over TLS: GET "/download?taskId=
// &name=tessar" streams an offer's files one after another, each behind a 30-byte header (the
// name length little-endian at bytes 26 and 27) and its name; GET "/thumbnail?taskId=" answers
// the offer's picture or 404. The files' bytes come from spool files, so a large offer costs no
// memory. Scripted variants cut, slow, hold, lengthen or break the stream; every request is
// recorded by the server underneath. A spool folder of its own (under TMPDIR) goes with the object.
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "outside/standin/StandinServer.h"

namespace phonestandin {

constexpr const char* kPathShareDownload = "/download";
constexpr const char* kPathShareThumbnail = "/thumbnail";
constexpr const char* kShareStreamName = "tessar";  // the fixed "name" of a download request

// How the stream of an offer is sent.
enum class ShareVariant {
  OnePiece,      // written whole, no flush before the end
  SmallChunks,   // flushed every `chunkBytes`
  SplitHeaders,  // every header handed over in three pieces: inside its fixed part, inside its name
  SlowTrickle,   // `chunkBytes` every `intervalMs`
  AbortMidFile,  // the connection is cut halfway through the bytes of entry `entry`
  AbortInHeader, // the connection is cut inside the fixed header part of entry `entry`
  UnknownName,   // entry `entry` carries a name the offer does not list
  DotDotName,    // entry `entry` is named "DCIM/.."
};

struct ShareScript {
  ShareVariant variant = ShareVariant::OnePiece;
  int entry = 1;                   // 0-based entry the abort and name variants change
  std::size_t chunkBytes = 0;      // 0: the variant's default
  int intervalMs = 0;              // 0: the variant's default
  long long holdAfterBytes = -1;   // stream this many bytes, then wait for Release (or Stop)
  // After the offer's entries, this many more entries of extraSize bytes each, all named
  // extraName ("": the last entry's name): more entries than offered, or a flood of empty ones.
  long long extraEntries = 0;
  long long extraSize = 0;
  std::string extraName = {};
};

// One file of an offer: its name in the stream (folders allowed) and the spool file of its bytes.
struct ShareEntry {
  std::string name;
  std::string spoolPath;
};

class ShareFiles {
 public:
  // Spool files go to spoolFolder (made when missing); an empty one picks a temporary folder.
  explicit ShareFiles(const std::string& spoolFolder = std::string());
  ~ShareFiles();
  ShareFiles(const ShareFiles&) = delete;
  ShareFiles& operator=(const ShareFiles&) = delete;

  // Serves TLS with these files on the port (0: an ephemeral one); false when it cannot.
  bool Start(const standin::TlsFiles& tls, unsigned short port = 0, bool tls10Only = false);
  void Stop();
  unsigned short Port() const { return m_server.Port(); }
  // "127.0.0.1:<port>": the phone address as the session hands it on.
  std::string Address() const;
  standin::StandinServer& Server() { return m_server; }

  // Writes bytes to a new spool file; its path (empty when it cannot be written).
  std::string Spool(const std::string& bytes);
  void AddOffer(const std::string& taskId, const std::vector<ShareEntry>& entries);
  void SetThumbnail(const std::string& taskId, const std::string& bytes);
  void SetScript(const ShareScript& script);
  // Lets a held stream go on.
  void Release();
  // Bytes sent so far in the current or last stream.
  long long SentBytes() const;
  // The header of one entry: 30 fixed bytes, then the name.
  static std::string EntryHeader(const std::string& name, unsigned long long size);
  // The full length of an offer's stream as announced (-1: no such offer).
  long long StreamLength(const std::string& taskId) const;

 private:
  struct Piece;
  standin::Reply Download(const standin::Request& request);
  standin::Reply Thumbnail(const standin::Request& request);
  bool Stream(std::ostream& out, const std::vector<Piece>& pieces, const ShareScript& script);
  // Waits ms (or until released / stopping when ms < 0); false when stopping.
  bool Wait(int ms);

  standin::StandinServer m_server;
  std::string m_spool;
  bool m_ownSpool = false;  // made here, so removed here
  int m_spoolCount = 0;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_stopping = false;
  bool m_released = false;
  long long m_sent = 0;
  ShareScript m_script;
  std::map<std::string, std::vector<ShareEntry>> m_offers;
  std::map<std::string, std::string> m_thumbnails;
};

// A self-signed certificate for 127.0.0.1 (and localhost) made with `openssl req -x509`, as a
// phone has one; false when the program is missing or fails.
bool MakeSelfSignedCertificate(const std::string& folder, standin::TlsFiles& files);

}  // namespace phonestandin
