/*
 * Downloads a URL to a local file with libcurl in three ways: a GET with query fields, cookie and
 * TLS files, a download that resumes and retries, and one that appends a single part per call.
 * They share m_context, which supplies the handle, opens the file and takes the errors. Each one
 * prepares handle and file, sets the options, performs, closes the file and leaves the result to
 * EndTransfer. The last two also collect result headers in the context's ContentValues, which
 * BeginDownload empties first.
 */
#include "ToolKit/WireFetch/Src/FileDownloads.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>

#include <boost/locale/encoding_utf.hpp>

#include "ToolKit/WireFetch/Src/CurlLog.h"
#include "ToolKit/WireFetch/Src/TransferContext.h"
#include "ToolKit/WireFetch/Src/LocalFiles.h"
#include "ToolKit/WireFetch/Src/QueryText.h"
#include "ToolKit/WireFetch/Src/ResultCodes.h"

using namespace WireFetch;

namespace {

const long kFileBufferSize = 256 * 1024;  // fewer, larger writes for file bodies
// These two limits serve DownloadFileByGet alone: 10 seconds to connect, and 120 seconds below the
// stall speed before libcurl gives up.
const long kByGetConnectSeconds = 10;
const long kByGetStallSeconds = 120;
// Tied to the %1023s in the header patterns: 1023 characters and the terminating zero. Change them
// together.
const std::size_t kHeaderValueSize = 1024;

// Write target of a ranged download: refuses a whole-resource answer to a range request.
struct RangeTarget {
  FILE* file = nullptr;
  CURL* handle = nullptr;
  // Set once a range was really requested; without one, any answer is written.
  bool rangeSent = false;
  // Tells the caller that the stop was this refusal and not a failed write, which libcurl reports
  // with the same code.
  bool refused = false;
  // The status is looked up for the first block only, as it stays the same for the rest of the
  // body.
  bool checked = false;
};

size_t OnWriteRangeData(void* data, size_t size, size_t count, void* user) {
  RangeTarget* target = static_cast<RangeTarget*>(user);
  if (!target || !target->file) return CURL_READFUNC_ABORT;
  if (target->rangeSent && !target->checked) {
    target->checked = true;
    long code = 0;
    curl_easy_getinfo(target->handle, CURLINFO_RESPONSE_CODE, &code);
    // A server that ignores the range answers 200 with the whole resource, one that honours it
    // answers 206.
    if (code == kHttpOk) {
      target->refused = true;
      return 0;  // stop before the whole resource lands in the file
    }
  }
  // fwrite counts items, which equals bytes because libcurl passes a size of 1. A short write, as
  // on a full disk, therefore differs from the block and fails the transfer.
  return fwrite(data, size, count, target->file);
}

}  // namespace

// Called by libcurl for each header line, which is not zero-terminated. Returning the full byte
// count means go on, so lines of no interest return it too.
size_t FileDownloads::GetHeaderContent(char* line, size_t size, size_t count, void* table) {
  size_t bytes = size * count;
  // An exception here would unwind through libcurl: it fails the transfer instead.
  return OLMAR_GUARD(size_t{0}, [&]() -> size_t {
    auto* values = static_cast<std::map<std::string, std::string>*>(table);
    if (!line || !values || bytes == 0) return bytes;
    // Most lines hold none of the names: they are looked for in place, and only a line that holds
    // one is copied for the pattern, which needs a terminated text.
    const std::string_view text(line, bytes);
    static const struct {
      const char* name;
      const char* pattern;
      const char* key;
    } kFields[] = {{"x-yun-md5:", "x-yun-md5: %1023s\n", "x-yun-md5"},
                   {"code:", "code: %1023s\n", "code"},
                   {"msg:", "msg: %1023s\n", "msg"}};
    for (const auto& field : kFields) {
      if (text.find(field.name) == std::string_view::npos) continue;
      const std::string terminated(text);
      char value[kHeaderValueSize];
      std::memset(value, 0, sizeof value);
      // The search above finds a name anywhere in the line, but sscanf matches from its start:
      // "error-code: 5" contains "code:" and stores nothing. The value ends at the first white
      // space, so "code: 200 OK" stores "200".
      if (std::sscanf(terminated.c_str(), field.pattern, value) == 1) (*values)[field.key] = value;
      break;  // the first name found decides
    }
    return bytes;
  });
}

// A non-null result is a handle the caller has to end, with the local file prepared and existed
// telling whether it was already there. On null no handle is left open.
CURL* FileDownloads::BeginDownload(const std::string& url, const std::string& path, bool& existed) {
  m_context.ContentValues().clear();
  if (!m_context.InputsReady({{url.empty(), kCodeNotReady, kEmptyUrlText},
                            {path.empty(), kCodeNotReady, "Local save file path is empty !"}}))
    return nullptr;
  CURL* handle = m_context.TransferHandle();
  if (!handle) return nullptr;
  if (!m_context.PrepareLocalFile(path, existed)) {
    m_context.EndHandle(handle);
    return nullptr;
  }
  return handle;
}

// Fills narrow with the UTF-8 form of the path, also when it returns false, and creates missing
// parent folders.
bool FileDownloads::PrepareWideLocalFile(const std::wstring& path, std::string& narrow) {
  narrow = boost::locale::conv::utf_to_utf<char>(path);
  namespace fs = std::filesystem;
  try {
    fs::path p = fs::u8path(narrow);
    if (fs::exists(p)) return true;
    fs::path parent = p.parent_path();
    // A bare file name has no parent and needs no folder.
    if (parent.empty() || fs::exists(parent)) return true;
    // create_directories also returns false when it had nothing to create, for instance because
    // another thread was faster; the second test counts that as success.
    if (!fs::create_directories(parent) && !fs::is_directory(parent)) {
      m_context.RecordError(kCodeBadInput, "Failed to create download folder!");
      return false;
    }
    return true;
  } catch (const fs::filesystem_error& e) {
    m_context.RecordError(kCodeBadInput,
                        "Failed to create download folder![" + e.path1().u8string() + "][" + e.code().message() + "]");
    return false;
  }
}

// With wide set, the path comes from widePath and narrowPath is not used. An existing file is
// overwritten, since this download neither resumes nor retries.
bool FileDownloads::DownloadByGetImpl(const std::string& url, const std::string& narrowPath, bool wide,
                                      const std::wstring& widePath, const std::string& cookie,
                                      std::map<std::string, std::string>* query,
                                      std::vector<std::string>* tlsPaths) {
  CURL* handle = m_context.BeginRequest(url);
  if (!handle) return false;
  std::string path = narrowPath;
  bool ready;
  if (wide) {
    ready = PrepareWideLocalFile(widePath, path);
  } else {
    bool existed = false;
    ready = m_context.PrepareLocalFile(path, existed);
  }
  if (!ready) {
    m_context.EndHandle(handle);
    return false;
  }
  FILE* file = m_context.OpenLocalFile(path, "wb+", handle);
  if (!file) return false;
  std::string fullUrl = AppendQuery(url, BuildFields(handle, query));
  m_context.ShareConnections(handle);
  curl_easy_setopt(handle, CURLOPT_URL, fullUrl.c_str());
  if (!cookie.empty()) curl_easy_setopt(handle, CURLOPT_COOKIE, cookie.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &TransferContext::OnWriteFileData);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kFileBufferSize);
  curl_easy_setopt(handle, CURLOPT_PROXY, "");
  // Keeps libcurl from using signals for its time-outs, which would be unsuitable in a process
  // with several threads.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kByGetConnectSeconds);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, TransferContext::kStallBytesPerSecond);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, kByGetStallSeconds);
  m_context.SetProgressHook(handle);
  // From here on both the file and the handle are open, so this exit has to give back both.
  if (!m_context.ApplyTls(handle, tlsPaths)) {
    std::fclose(file);
    m_context.EndHandle(handle);
    return false;
  }
  m_context.OpenCurlDebug(handle);
  CURLcode res = curl_easy_perform(handle);
  // Closing writes out what stdio still buffers, so the file is complete before the result is
  // reported.
  std::fclose(file);
  // The name is spelled out because __func__ would give that of this helper.
  return m_context.EndTransfer("DownloadFileByGet", handle, res);
}

bool FileDownloads::DownloadFileByGet(const std::string& url, const std::string& path, const std::string& cookie,
                                      std::map<std::string, std::string>* query,
                                      std::vector<std::string>* tlsPaths) {
  return DownloadByGetImpl(url, path, false, std::wstring(), cookie, query, tlsPaths);
}

bool FileDownloads::DownloadFileByGet(const std::string& url, const std::wstring& path, const std::string& cookie,
                                      std::map<std::string, std::string>* query,
                                      std::vector<std::string>* tlsPaths) {
  return DownloadByGetImpl(url, std::string(), true, path, cookie, query, tlsPaths);
}

// Downloads also keep the result headers and write the file in large blocks.
void FileDownloads::SetDownloadOptions(CURL* handle, const std::string& url,
                                       size_t (*writer)(void*, size_t, size_t, void*), void* target) {
  m_context.SetFileTransferOptions(handle, url, writer, target);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kFileBufferSize);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &FileDownloads::GetHeaderContent);
  // Passed by address and filled during the transfer, so the table must stay in place until the
  // perform call returns.
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &m_context.ContentValues());
}

// An existing file is taken as the start of the resource: with 1000 bytes on disk the download
// goes on at offset 1000. A new file starts at 0.
bool FileDownloads::DownloadFile(const std::string& url, const std::string& path) {
  bool resuming = false;
  CURL* handle = BeginDownload(url, path, resuming);
  if (!handle) return false;
  curl_off_t offset = resuming ? static_cast<curl_off_t>(PathSize(path)) : 0;
  // "rb+" keeps the bytes already there, where "wb+" would empty the file.
  FILE* file = m_context.OpenLocalFile(path, resuming ? "rb+" : "wb+", handle);
  if (!file) return false;
  SetDownloadOptions(handle, url, &TransferContext::OnWriteFileData, file);
  curl_easy_setopt(handle, CURLOPT_RESUME_FROM_LARGE, offset);

  CURLcode res = CURLE_GOT_NOTHING;  // no attempt made yet
  // The loop ends at the first success. With a try count of 0 it never runs, and the initial code
  // stands as the failure.
  for (int attempt = 1; attempt <= m_context.TryCount() && res != CURLE_OK; ++attempt) {
    if (resuming) {
      // Before it resumes, each attempt first asks for the headers alone. A probe that fails in
      // transport uses up the attempt.
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
      res = curl_easy_perform(handle);
      if (res != CURLE_OK) {
        m_context.RecordTransferFailure(__func__, res);
        continue;
      }
      long probeCode = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &probeCode);
      // A server that applies the range to HEAD answers 206: the download goes on as after 200.
      if (!TransferContext::IsSucc(probeCode)) {
        m_context.LogResponseCode(__func__, probeCode);
        // Unlike a transport error, a status outside the accepted ones ends the loop without
        // another attempt.
        break;
      }
      // The handle keeps its options between calls, so without these two the next request would
      // again fetch no body.
      curl_easy_setopt(handle, CURLOPT_NOBODY, 0L);
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    // Each download request writes from the resume offset: bytes of a failed attempt go.
    // Cut only when there is something to cut: a truncate makes the file system flush on close.
    std::fflush(file);
    // Measured after the flush, so that buffered bytes of the last attempt count. With offset 1000
    // and 500 bytes from a failed try, the file is cut from 1500 to 1000.
    struct stat st;
    bool cutFailed = fstat(fileno(file), &st) != 0 ||
                     (st.st_size > static_cast<off_t>(offset) && ftruncate(fileno(file), static_cast<off_t>(offset)) != 0);
    // Cutting does not move the write position. Without the seek the next try would write at 1500
    // and leave a gap of zeros.
    if (cutFailed || fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
      res = CURLE_WRITE_ERROR;
      m_context.RecordTransferFailure(__func__, res);
      break;
    }
    res = curl_easy_perform(handle);
    // Only res steers the loop: a transfer libcurl counts as complete is not repeated, whatever
    // its status code.
    if (res != CURLE_OK) m_context.RecordTransferFailure(__func__, res);
    long code = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
    if (code != kHttpOk) m_context.LogResponseCode(__func__, code);
  }
  std::fclose(file);
  return m_context.EndTransfer(__func__, handle, res);
}

// Fetches one part per call and appends it, so a caller gets further parts by calling again with
// the same path.
bool FileDownloads::DownloadFileExt(const std::string& url, const std::string& path) {
  bool existed = false;
  CURL* handle = BeginDownload(url, path, existed);
  if (!handle) return false;
  unsigned long long start = existed ? PathSize(path) : 0;
  // In append mode each write lands at the end of the file, so no seek to start is needed.
  FILE* file = m_context.OpenLocalFile(path, "ab+", handle);
  if (!file) return false;
  RangeTarget target;
  target.file = file;
  target.handle = handle;
  SetDownloadOptions(handle, url, &OnWriteRangeData, &target);
  long long partSize = m_context.GetPartSize();
  if (partSize > 0) {
    // Both ends of a range are inclusive, hence the minus 1: with 200 bytes on disk and a part
    // size of 100 this gives "200-299".
    std::string range = std::to_string(start) + "-" + std::to_string(static_cast<long long>(start) + partSize - 1);
    curl_easy_setopt(handle, CURLOPT_RANGE, range.c_str());
    target.rangeSent = true;
  }
  CURLcode res = curl_easy_perform(handle);
  if (target.refused) {
    // The server sent the whole resource for a range: keep the file as it was before the call.
    std::fflush(file);
    if (ftruncate(fileno(file), static_cast<off_t>(start)) != 0)
      OLOG_AT(4, m_context.LogKey(), false, "cannot cut the local file back to %llu bytes", start);
    // Replaces the write error that the stopped callback caused with the actual reason.
    res = CURLE_RANGE_ERROR;
  }
  std::fclose(file);
  return m_context.EndTransfer(__func__, handle, res, true);
}
