#pragma once
// The phone's HTTP server as the backup library sees it, on 127.0.0.1 with an ephemeral port:
// base information, thumbnail list, album list pages, download preparation and file download.
// API calls must carry the library's JSON content type and client version; answers can be
// broken per path for failure tests, and every request is recorded by the server underneath.
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "outside/phone/PhoneAlbum.h"
#include "outside/standin/StandinServer.h"

namespace phonestandin {

constexpr const char* kPathBaseInfo = "/base-info";
constexpr const char* kPathThumbInfo = "/pc_back/thumb_info";
constexpr const char* kPathAlbumInfo = "/pc_back/album_info";
constexpr const char* kPathDownloadInfo = "/pc_file_manager/download_info";
constexpr const char* kPathDownload = "/pc_file_manager/download";
constexpr const char* kApiContentType = "application/json;charset=UTF-8";
constexpr const char* kClientVersionHeader = "clientVersion";
constexpr const char* kClientVersion = "4.0.0";
constexpr int kStatusBadRequest = 400;
constexpr int kStatusNotFound = 404;

// Broken answers of one API path (the file download takes the server's knobs instead).
enum class AnswerFault {
  None,
  NotJson,        // a body that no JSON reader takes
  EmptyObject,    // {}
  NullData,       // {"data":null}
  IsEndAbsent,    // album page without "isEnd"
  IsEndString,    // album page with "isEnd" as a string
};

class StandinPhone {
 public:
  StandinPhone();
  ~StandinPhone();

  // An ephemeral port unless one is given.
  bool Start(unsigned short port = 0);
  void Stop();
  std::string Address() const { return "127.0.0.1"; }
  unsigned short Port() const { return m_server.Port(); }
  // The server underneath: its fault knobs and its request record.
  standin::StandinServer& Server() { return m_server; }

  // The album, changed under the phone's lock (between runs, or from a test thread).
  void Edit(const std::function<void(PhoneAlbum&)>& change);
  void SetDeviceName(const std::string& name);
  void SetHasAlbumBackupInfo(bool value);
  void SetAnswerFault(const std::string& path, AnswerFault fault);
  void SetPagingFault(PagingFault fault);
  // Faults of the download of one phone path (status, cut, trickle, ...); an empty Faults clears.
  void SetFileFault(const std::string& phonePath, const standin::Faults& faults);

  // Download ids prepared so far, with the phone path each was prepared for.
  std::map<std::string, std::string> PreparedDownloads() const;

 private:
  standin::Reply Api(const standin::Request& request, const std::string& path);
  standin::Reply Answer(const std::string& path, Json::Value data);
  standin::Reply PrepareDownload(const standin::Request& request);
  standin::Reply ServeDownload(const standin::Request& request);

  standin::StandinServer m_server;
  mutable std::mutex m_lock;
  PhoneAlbum m_album;
  std::string m_deviceName = "StandinPhone";
  bool m_hasAlbumBackupInfo = false;
  std::map<std::string, AnswerFault> m_faults;
  PagingFault m_paging = PagingFault::None;
  std::map<std::string, std::string> m_prepared;
  std::map<std::string, standin::Faults> m_fileFaults;
};

}  // namespace phonestandin
