/*
 * Lists, uploads and downloads over FTP on one libcurl handle, which FtpConnect makes and which
 * carries the login. Each operation first resets the options an earlier one may have left, then
 * sets its own and performs the transfer. A transfer that finally fails ends the handle, so every
 * later operation returns false until FtpConnect succeeds again. Uploads and downloads resume from
 * the size already present on the receiving side. The folder operations are loops over the
 * single-file ones and share their handle, so one failed transfer affects the files after it.
 */
#include "ToolKit/WireFetch/Src/FtpSession.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "ToolKit/WireFetch/Src/CurlLog.h"
#include "ToolKit/WireFetch/Src/FtpListing.h"
#include "ToolKit/WireFetch/Src/TransferContext.h"
#include "ToolKit/WireFetch/Src/LocalFiles.h"
#include "ToolKit/WireFetch/Src/ResultCodes.h"
#include "base/Encoding/GBK.h"
#include "base/IO/Directory.h"
#include "base/IO/PathElement.h"

using namespace WireFetch;

namespace {

// The folder download names its local entries in GBK.
std::string Gbk(const std::string& text) { return SystemTool::Encoding::GBK::GetString(text, EncodeType::Utf8); }

}  // namespace

FtpSession::FtpSession(TransferContext& context) : m_context(context) {}

FtpSession::~FtpSession() = default;

// Drops only the handle. The stored address and login stay, but operations test the handle before
// they use them.
void FtpSession::Close() { m_pFtpCurl.reset(); }

// ---------------------------------------------------------------------------------------------
// The handle: made by FtpConnect, ended by any failed transfer on it.

void FtpSession::EndFtpHandle() {
  if (!m_pFtpCurl) return;
  // release() empties the member as the context takes the handle over, so it has one owner and
  // later operations find none.
  m_context.EndHandle(m_pFtpCurl.release());
}

void FtpSession::FtpTransferFailed(const char* func, CURLcode res) {
  m_context.RecordTransferFailure(func, res);
  EndFtpHandle();
}

// Options one FTP operation sets and another must not inherit.
void FtpSession::ResetFtpOptions() {
  // Needs a live handle. The login set by FtpConnect is not among these options and so survives
  // the reset.
  CURL* h = m_pFtpCurl.get();
  curl_easy_setopt(h, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(h, CURLOPT_HEADER, 0L);
  curl_easy_setopt(h, CURLOPT_APPEND, 0L);
  // An offset left by a resumed download would make the next transfer start in the middle of its
  // data.
  curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(0));
  // The "MLSD" set by FtpList would otherwise also replace the list command of a later FtpConnect
  // on the same handle.
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, nullptr);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
  // A null function restores libcurl's own writer, which prints to stdout; operations that expect
  // data must set theirs after the reset.
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  // An empty string, unlike a null pointer, also switches off a proxy named in the environment.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  m_context.OpenCurlDebug(h);  // verbose output only through the trace, where the password is masked
}

// Runs the command set up on the FTP handle with its answer collected in text.
bool FtpSession::FtpReadText(const char* func, const std::string& url, std::string& text) {
  CURL* h = m_pFtpCurl.get();
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_context.HeadList());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  TransferContext::CappedText listing = m_context.Capped(text);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TransferContext::OnWriteCapped);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &listing);
  CURLcode res = curl_easy_perform(h);
  // The handle outlives this call but the capped text is a local, so its address must not stay
  // behind.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  // Asked before the plain result: an answer past the cap ends the handle here and does not go
  // through FtpTransferFailed as well.
  if (m_context.OverCap(func, res, &listing)) {
    EndFtpHandle();
    return false;
  }
  if (res != CURLE_OK) {
    FtpTransferFailed(func, res);
    return false;
  }
  return true;
}

std::string FtpSession::FtpBaseUrl() const {
  return "ftp://" + m_ftpInfo.strAddress + ":" + std::to_string(m_ftpInfo.nPort);
}

// The result is never empty and starts with "/": "docs/a.txt" becomes "/docs/a.txt". FtpList
// relies on this when it looks at the last character.
std::string FtpSession::RemotePath(const std::string& path) {
  std::string remote = SlashForm(path);
  if (remote.empty() || remote.front() != '/') remote = "/" + remote;
  return remote;
}

std::string FtpSession::FtpUrl(const std::string& path) const { return FtpBaseUrl() + RemotePath(path); }

// The remote answer to a no-body request, whose lines go to the header and write callbacks set up.
CURLcode FtpSession::PerformProbe() {
  // With the body off and headers on, libcurl asks an FTP server for the file's size and reports
  // it as a "Content-Length:" line, which GetContentLength can read. Both options are put back so
  // that the next perform moves data again.
  CURL* h = m_pFtpCurl.get();
  curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(h, CURLOPT_HEADER, 1L);
  CURLcode res = curl_easy_perform(h);
  curl_easy_setopt(h, CURLOPT_NOBODY, 0L);
  curl_easy_setopt(h, CURLOPT_HEADER, 0L);
  return res;
}

// ---------------------------------------------------------------------------------------------
// Listing helpers

bool FtpSession::GetFileInfo(std::string folder, const std::string& listing, std::vector<FileInfo>& entries) {
  return ParseMlsdListing(std::move(folder), listing, entries);
}

// The comparison is exact, letter case included, and an empty name matches nothing.
bool FtpSession::GetFileInfoByName(FileInfo& entry, const std::string& name) {
  return !name.empty() && entry.strName == name;
}

// Puts the last component of file under folder, for uploads and downloads alike: "/data/in/a.txt"
// and "/pub" give "/pub/a.txt". One final slash is ignored, so "/data/in/" yields "in". A bare
// "a.txt" without any slash is refused.
bool FtpSession::BuildFilePath(const std::string& file, const std::string& folder, std::string& out) {
  if (file.empty() || folder.empty()) return false;
  std::string f = SlashForm(file);
  if (!f.empty() && f.back() == '/') f.pop_back();
  std::string::size_type pos = f.rfind('/');
  if (pos == std::string::npos) return false;
  std::string dir = SlashForm(folder);
  if (dir.back() != '/') dir += "/";
  out = dir + f.substr(pos + 1);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Operations

bool FtpSession::FtpConnect(const std::string& address, const std::string& user, const std::string& password,
                            const std::string& port) {
  if (!m_context.InputsReady({{address.empty(), kCodeBadInput, "remote ip address is empty !"},
                            {user.empty(), kCodeBadInput, "user name is empty !"}}))
    return false;
  // A second connect reuses the handle. It is made anew only at the first connect or after a
  // failure or Close.
  if (!m_pFtpCurl) m_pFtpCurl.reset(m_context.NewHandle());
  if (!m_pFtpCurl) return false;
  ResetFtpOptions();
  std::string login = user + ":" + password;
  std::string listing;  // the login folder's listing is not wanted: kept off the console
  curl_easy_setopt(m_pFtpCurl.get(), CURLOPT_USERPWD, login.c_str());
  // Listing the login folder is what proves the address and login. The URL is built from the
  // arguments because m_ftpInfo may still describe the previous server; it is overwritten only
  // after success.
  if (!FtpReadText(__func__, "ftp://" + address + ":" + port, listing)) return false;
  m_ftpInfo.strAddress = address;
  m_ftpInfo.strUser = user;
  m_ftpInfo.strPassword = password;
  m_ftpInfo.nPort = std::atoi(port.c_str());
  return true;
}

bool FtpSession::FtpList(std::string folder, std::vector<FileInfo>& entries) {
  if (!m_context.InputsReady({{folder.empty(), kCodeBadInput, "remote directory path is empty !"}})) return false;
  if (!m_pFtpCurl) return false;
  if (m_ftpInfo.strAddress.empty() || m_ftpInfo.strUser.empty()) {
    m_context.RecordError(kCodeNotReady, "Please connect to FTP at first !");
    return false;
  }
  folder = RemotePath(folder);
  // The final slash makes libcurl treat the path as a folder to list, not a file to fetch. The
  // parser also needs it to join folder and name into strPath.
  if (folder.back() != '/') folder += "/";
  ResetFtpOptions();
  std::string listing;
  // Must follow ResetFtpOptions, which clears the custom request. MLSD is asked for because the
  // parser reads its named facts.
  curl_easy_setopt(m_pFtpCurl.get(), CURLOPT_CUSTOMREQUEST, "MLSD");
  if (!FtpReadText(__func__, FtpBaseUrl() + folder, listing)) return false;
  // Servers that leave out the "." and ".." lines answer an empty folder with nothing at all.
  if (listing.find_first_not_of("\r\n") == std::string::npos) return true;
  // Entries are appended, and the readable ones stay in the caller's vector even when this returns
  // false.
  return GetFileInfo(folder, listing, entries);
}

// Finds one entry by listing its parent: "/pub/a.txt" lists "/pub/" and looks for "a.txt". When no
// name matches, the result is false and entry is left as it was.
bool FtpSession::GetFtpFileInfo(std::string path, FileInfo& entry) {
  if (path.empty()) {
    m_context.RecordError(kCodeBadInput, "Input remote directory path is empty !");
    return false;
  }
  // "/pub/" is thus looked up as "pub" in "/". The root has no parent: "/" becomes empty here and
  // is refused below as invalid.
  if (path.back() == '/') path.pop_back();
  std::string::size_type pos = path.rfind('/');
  if (pos == std::string::npos) {
    m_context.RecordError(kCodeBadInput, "Input remote directory path is invalid !");
    return false;
  }
  std::string name = path.substr(pos + 1);
  std::string parent = path.substr(0, pos + 1);
  std::vector<FileInfo> list;
  if (!FtpList(parent, list)) return false;
  for (auto& item : list) {
    if (GetFileInfoByName(item, name)) {
      entry = item;
      return true;
    }
  }
  return false;
}

size_t FtpSession::OnReadData(void* buffer, size_t size, size_t count, void* stream) {
  // Returning 0 would mean the normal end of the file, so a missing stream aborts the transfer
  // instead.
  if (!stream) return CURL_READFUNC_ABORT;
  // libcurl passes a size of 1, so the item count that fread returns is also the byte count.
  return fread(buffer, size, count, static_cast<FILE*>(stream));
}

// Called for every header line; those that are not a content length leave out unchanged. The full
// byte count must be returned, since libcurl takes any other number as a failure.
size_t FtpSession::GetContentLength(void* line, size_t size, size_t count, void* out) {
  size_t bytes = size * count;
  // An exception here would unwind through libcurl: it fails the transfer instead.
  return OLMAR_GUARD(size_t{0}, [&]() -> size_t {
    if (!line || !out || bytes == 0) return bytes;
    // libcurl's line is not NUL-terminated, so it is copied before sscanf reads it.
    std::string text(static_cast<const char*>(line), bytes);
    long value = 0;
    if (std::sscanf(text.c_str(), "Content-Length: %ld\n", &value) == 1) *static_cast<long*>(out) = value;
    return bytes;
  });
}

// Sends the part of the local file that the server lacks. With 1000 bytes here and 400 there, the
// file is read from offset 400 and 600 bytes are appended. The decision rests on the two sizes
// alone; contents are not compared.
bool FtpSession::FtpUpload(const std::string& remoteFolder, const std::string& localFile) {
  if (!m_context.InputsReady({{remoteFolder.empty(), kCodeBadInput, "Input remote directory path is empty !"},
                            {localFile.empty(), kCodeBadInput, "Local file path is empty !"}}))
    return false;
  if (!m_pFtpCurl) {
    m_context.ClearUploadTotal();
    return false;
  }
  std::string remote;
  if (!BuildFilePath(localFile, remoteFolder, remote)) {
    m_context.RecordError(kCodeBadInput, "Failed to build the remote file path by local file path:" + localFile);
    return false;
  }
  std::string url = FtpUrl(remote);
  if (!PathExists(localFile)) {
    m_context.RecordError(kCodeBadInput, "Local file is not existed!");
    return false;
  }
  long long localSize = static_cast<long long>(PathSize(localFile));
  m_context.SetUploadTotal(static_cast<double>(localSize));
  FILE* file = m_context.OpenLocalFile(localFile, "rb", nullptr);
  if (!file) {
    m_context.ClearUploadTotal();
    return false;
  }
  m_context.SetRequestHead(CONTENT_TYPE_OCTET_STREAM, CONTENT_CHARSET_UTF8, nullptr);
  ResetFtpOptions();
  // libcurl gets the addresses of this and the answer text, both locals, so they must be detached
  // from the handle before the method returns; release() below does that.
  long remoteSize = 0;
  std::string answer;
  CURL* h = m_pFtpCurl.get();
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_context.HeadList());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FTP_RESPONSE_TIMEOUT, static_cast<long>(m_context.Timeout()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &FtpSession::GetContentLength);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &remoteSize);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TransferContext::OnWriteData);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, &FtpSession::OnReadData);
  curl_easy_setopt(h, CURLOPT_READDATA, file);
  // Lets libcurl create remote folders of the path that do not exist yet.
  curl_easy_setopt(h, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
  m_context.SetProgressHook(h);

  // Size probe: how much of the file the server holds. A file the server does not have yet is
  // answered "not found", which means size 0 here.
  auto probe = [&]() {
    // Cleared before each probe: a missing file reports no length, and the count of an earlier
    // probe must not survive.
    remoteSize = 0;
    CURLcode r = PerformProbe();
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);  // switching the body back on made it a download again
    if (r == CURLE_REMOTE_FILE_NOT_FOUND) r = CURLE_OK;
    return r;
  };
  // Every exit after this point must run this once: it closes the file and removes pointers that
  // would dangle in the longer-lived handle.
  auto release = [&]() {
    std::fclose(file);
    curl_easy_setopt(h, CURLOPT_READDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
    m_context.ClearUploadTotal();
  };
  auto finish = [&](CURLcode r) {
    // Must come before FtpTransferFailed, because it still sets options on the handle that the
    // failure path gives away.
    release();
    if (r != CURLE_OK) {
      // The name is written out since __func__ inside a lambda names its call operator.
      FtpTransferFailed("FtpUpload", r);
      return false;
    }
    return true;
  };

  CURLcode res = probe();
  // A failure of this first probe ends the upload at once, without using up the attempts.
  if (res != CURLE_OK) return finish(res);
  // Any code but CURLE_OK lets the loop start. It is also what gets reported if no attempt is
  // allowed.
  res = CURLE_GOT_NOTHING;
  for (int attempt = 1; attempt <= m_context.TryCount() && res != CURLE_OK; ++attempt) {
    // The first attempt uses the probe above. Later ones ask again, because a broken attempt may
    // have left more bytes on the server.
    if (attempt > 1) {
      res = probe();
      if (res != CURLE_OK) {
        m_context.RecordCurlError(res);
        continue;
      }
    }
    // Leaves through release() and not finish(): no transfer failed, so the handle stays usable
    // for the next file.
    if (remoteSize > localSize) {
      // Appending nothing would leave a remote file that is not the local one.
      release();
      m_context.RecordError(kCodeBadInput, "Remote file is larger than the local file!");
      OLOG_AT(4, m_context.LogKey(), false, "remote file is larger than the local file [%lld][%lld]",
              static_cast<long long>(remoteSize), localSize);
      return false;
    }
    if (remoteSize > 0) {
      // The total is only what is left to send: 1000 local and 400 remote bytes give 600.
      m_context.SetUploadTotal(static_cast<double>(localSize - remoteSize));
      curl_easy_setopt(h, CURLOPT_APPEND, 1L);
    } else {
      // Needed when an earlier attempt of this call turned appending on.
      curl_easy_setopt(h, CURLOPT_APPEND, 0L);
    }
    // Also rewinds the file after a failed attempt, whose reads moved its position. If seeking
    // fails, further attempts are given up.
    if (fseeko(file, static_cast<off_t>(remoteSize), SEEK_SET) != 0) {
      res = CURLE_READ_ERROR;
      break;
    }
    res = curl_easy_perform(h);
    if (res != CURLE_OK) m_context.RecordCurlError(res);
  }
  return finish(res);
}

// Continues a local file from its present size. When all attempts fail, the bytes received so far
// stay on disk, where a later call can pick them up.
bool FtpSession::FtpDownload(const std::string& remoteFile, const std::string& localFolder) {
  if (!m_context.InputsReady({{localFolder.empty(), kCodeBadInput, "Input local directory is empty !"},
                            {remoteFile.empty(), kCodeBadInput, "Remote file path is empty !"}}))
    return false;
  if (!m_pFtpCurl) {
    m_context.ClearUploadTotal();
    return false;
  }
  std::string local;
  // The local name comes from the server: it must stay one entry of the local folder.
  if (!BuildFilePath(remoteFile, localFolder, local) || !IsSafeEntryName(local.substr(local.rfind('/') + 1))) {
    m_context.RecordError(kCodeBadInput, "Failed to build the local file path by remote file path:" + remoteFile);
    return false;
  }
  std::string url = FtpUrl(remoteFile);
  bool existed = false;
  if (!m_context.PrepareLocalFile(local, existed)) return false;
  // Append mode keeps the bytes already there and puts every write at the end, which is what the
  // resume offset below counts on.
  FILE* file = m_context.OpenLocalFile(local, "ab+", nullptr);
  if (!file) return false;
  ResetFtpOptions();
  CURL* h = m_pFtpCurl.get();
  std::string answer;
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, m_context.HeadList());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(m_context.Timeout()));
  m_context.SetProgressHook(h);
  CURLcode res = CURLE_GOT_NOTHING;
  for (int attempt = 1; attempt <= m_context.TryCount() && res != CURLE_OK; ++attempt) {
    // Bytes of a failed attempt may still sit in the stream's buffer. Without the flush the size
    // on disk would be too small, and the next attempt would fetch and append them twice.
    std::fflush(file);
    curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(PathSize(local)));
    // Only a file that was there before this call is probed; otherwise each attempt goes straight
    // to the transfer.
    if (existed) {
      // The probe's answer lines go to a scratch text, never into the file.
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TransferContext::OnWriteData);
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &answer);
      res = PerformProbe();
      if (res != CURLE_OK) {
        m_context.RecordCurlError(res);
        continue;
      }
    }
    // Set in each round because the probe points the writer at the scratch text.
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &TransferContext::OnWriteFileData);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, file);
    res = curl_easy_perform(h);
    if (res != CURLE_OK) m_context.RecordCurlError(res);
  }
  std::fclose(file);
  // The stream is closed by now, so the handle must not keep its address.
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);
  if (res != CURLE_OK) {
    FtpTransferFailed(__func__, res);
    return false;
  }
  return true;
}

bool FtpSession::FtpUploadDir(const std::string& remoteFolder, const std::string& localFolder) {
  if (!m_context.InputsReady({{remoteFolder.empty(), kCodeBadInput, "Remote directory path is empty !"},
                            {localFolder.empty(), kCodeBadInput, "Local directory path is empty !"}},
                           false))
    return false;
  if (!SystemTool::IO::Directory::IsDirectory(localFolder)) {
    m_context.RecordError(kCodeBadInput, "It is not a valid local directory[" + localFolder + "]");
    return false;
  }
  std::vector<std::string> files;
  if (!SystemTool::IO::Directory::GetAllFiles(localFolder, files)) {
    m_context.RecordError(kCodeBadInput, "Failed to get any file under the directory[" + localFolder + "]");
    return false;
  }
  bool result = true;
  for (const auto& file : files) {
    // A file refused before its transfer, such as one smaller than its remote copy, leaves the
    // handle intact and the loop goes on normally. After a failed transfer the handle is gone, so
    // the remaining files fail at once until a new FtpConnect.
    if (!FtpUpload(remoteFolder, file)) {
      m_context.RecordErrorCode(kCodeBadInput);
      result = false;
    }
  }
  return result;
}

bool FtpSession::FtpDownloadDir(const std::string& remoteFolder, const std::string& localFolder) {
  // The caller's folder is both the first target and the root that no nested target may leave.
  return FtpDownloadDir(remoteFolder, localFolder, localFolder, 0);
}

bool FtpSession::LocalNameAccepted(const std::string& name, const std::string& localFolder,
                                   const std::string& walkRoot, const std::string& remoteName,
                                   const std::string& remoteFolder) {
  // The first test wants a plain single name, so ".." fails it. The second looks at the joined
  // path and compares it with the root of the whole walk, not just the current folder.
  if (IsSafeEntryName(name) &&
      SystemTool::IO::IsInsideFolder(walkRoot, SystemTool::IO::Directory::AddEnding(localFolder) + name))
    return true;
  m_context.RecordError(kCodeBadInput, "Refused remote name that leaves the local folder:" + remoteName);
  OLOG_AT_IN("FtpDownloadDir", 4, m_context.LogKey(), false, "refused remote name [%s] under [%s]", remoteName,
             remoteFolder);
  return false;
}

// depth: how many folder levels below the caller's folder this walk runs.
bool FtpSession::FtpDownloadDir(const std::string& remoteFolder, const std::string& localFolder,
                                const std::string& walkRoot, int depth) {
  if (!m_context.InputsReady({{remoteFolder.empty(), kCodeBadInput, "Remote directory path is empty !"},
                            {localFolder.empty(), kCodeBadInput, "Local directory path is empty !"}},
                           false))
    return false;
  std::vector<FileInfo> entries;
  // One unreadable line makes the listing fail, so nothing from this folder is downloaded in that
  // case.
  if (!FtpList(remoteFolder, entries)) {
    m_context.RecordError(kCodeBadInput, "Failed to list remote directory's file[" + remoteFolder + "]");
    return false;
  }
  bool result = true;
  for (const auto& entry : entries) {
    // Following these would list the same folder again or climb to its parent. They are skipped
    // without turning the result false.
    if (entry.bIsDir && (entry.strName == "." || entry.strName == "..")) continue;
    // The name is checked as it will be used: the conversion drops the characters GBK lacks, so
    // ".." followed by an emoji becomes ".." and a name of emoji alone an empty one.
    std::string localName = Gbk(entry.strName);
    if (!LocalNameAccepted(localName, localFolder, walkRoot, entry.strName, remoteFolder)) {
      result = false;
      continue;
    }
    if (entry.bIsDir) {
      // Bounds the recursion however deeply the server nests its folders. At depth kMaxWalkDepth
      // the files of a folder are still fetched, but its subfolders are refused.
      if (depth >= kMaxWalkDepth) {
        m_context.RecordError(kCodeBadInput, "Refused remote folder deeper than " + std::to_string(kMaxWalkDepth) +
                                               " levels:" + entry.strPath);
        OLOG_AT_IN("FtpDownloadDir", 4, m_context.LogKey(), false, "refused remote folder [%s]: deeper than %d levels",
                   entry.strPath, kMaxWalkDepth);
        result = false;
        continue;
      }
      // A false from a subfolder stops the whole walk, even if it came from one refused name. A
      // failed file below only marks the result, and the loop moves on to the next entry.
      if (!FtpDownloadDir(Gbk(entry.strPath), SystemTool::IO::Directory::AddEnding(localFolder) + localName,
                          walkRoot, depth + 1))
        return false;
    } else if (!FtpDownload(Gbk(entry.strPath), localFolder)) {
      m_context.RecordErrorCode(kCodeBadInput);
      result = false;
    }
  }
  return result;
}
