// Originals and thumbnails from the storage server: into a temporary file beside the target,
// checked by digest, and only then renamed over the target, so a failed or stopped download
// keeps the old copy.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Common/AlbumStorageHeaders.h"
#include "base/CommonTool.h"
#include "base/Encoding/PercentEncode.h"
#include "base/IO/File.h"
#include "base/LogHeader.h"

namespace AlbumSpace {

namespace {

// Both are joined to the storage address the caller passes in, not to m_serverUrl, so that address
// must come without a trailing slash.
const char* const kFileDownloadPath = "/api/file/download.do";
const char* const kThumbPath = "/api/file/thumb/";

// Codes that make the ranged loop give up at once. kCodeStsExpired is left out on purpose of the
// loop, which renews the token and repeats the part instead.
bool EndsRangedDownload(int code) {
  return code == AlbumHttpReq::kCodeStorageFailure || code == AlbumHttpReq::kCodeStorageRefused ||
         code == AlbumHttpReq::kCodeStorageBusy || code == AlbumHttpReq::kCodeStorageNoFile ||
         code == AlbumHttpReq::kCodeStoragePartsPending;
}

// A file that does not exist yet counts as 0 bytes, which is the right start for the first part
// after the old temporary file was deleted.
std::uint64_t SizeOf(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

// The code is cleared first, so a reply without the header leaves 0 and not the code of an earlier
// request. A header of "20006" gives 20006 and true; text that is no number gives 0 and still
// true, as the result tells only that the header was there.
bool AlbumHttpReq::ReadStorageCode() {
  m_lastServerCode = 0;
  std::string value;
  if (!m_curl->GetContentValue(StorageHeaders::kCode, value) || value.empty()) return false;
  m_lastServerCode = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
  if (m_lastServerCode == kCodeTokenExpired || m_lastServerCode == kCodeUnauthorized) SendTokenExpire();
  return true;
}

// Has to run before the transfer starts, because the progress callback reads these values while
// bytes arrive.
void AlbumHttpReq::ResetStats(TransferStats& stats, std::uint64_t total) {
  stats.lastPercent.store(0);
  stats.total = total;
  stats.finished = 0;
  stats.startTime = NowSeconds();
  stats.lastLogTime = NowSeconds();
}

// Copies the STS token as it is now, so the headers must be set again after each renewal.
bool AlbumHttpReq::SetDownloadHeaders(const std::string& metaId, int mode) {
  std::map<std::string, std::string> headers;
  headers[StorageHeaders::kStsToken] = m_stsToken;
  headers[StorageHeaders::kMetaId] = metaId;
  headers[StorageHeaders::kMode] = std::to_string(mode);
  SetHttpHederInfo(&headers, CONTENT_TYPE_OCTET_STREAM, CONTENT_CHARSET_UTF8);
  return true;
}

// Both digests are lowered before they are compared, so the case of the hex digits does not
// matter. An empty expected digest is a refusal, not a pass. On a mismatch the temporary file
// stays where it is, and the next download to that path deletes it.
bool AlbumHttpReq::PromoteIfDigest(const std::string& tempPath, const std::string& finalPath, std::string expected) {
  if (!m_crypto) {
    OLOG_ERROR("no crypto module: cannot check [%s]", tempPath);
    return false;
  }
  const std::string digest = StorageHeaders::Lower(m_crypto->Md5File(tempPath));
  expected = StorageHeaders::Lower(expected);
  if (expected.empty() || digest != expected) return false;
  if (!SystemTool::IO::File::Rename(tempPath, finalPath)) {
    OLOG_ERROR("cannot move the download to [%s]", finalPath);
    return false;
  }
  return true;
}

bool AlbumHttpReq::DownloadFile(std::string storageUrl, int, std::string metaId, int mode, std::string finalPath,
                                std::string tempPath, std::string md5, unsigned long long size) {
  if (!m_curl) return false;
  const std::string url = storageUrl + kFileDownloadPath;
  SetCurlDebugOn(false, false, false, false);
  // The final file stays until a checked download replaces it.
  if (SystemTool::IO::File::IsExisted(tempPath)) SystemTool::IO::File::Delete(tempPath);
  ResetStats(m_down, size);
  m_curl->SetDownloadFunc(&AlbumHttpReq::DownLoadCallback, this);
  SetDownloadHeaders(metaId, mode);

  // The comparison is strict: a file of exactly 104857600 bytes already comes in parts.
  if (size < kWholeFileLimit) {
    // The transfer's own result is not used here. The digest check at the end decides, and the
    // storage code is read for GetServerCode and the token notice.
    m_curl->DownloadFileExt(url, tempPath);
    ReadStorageCode();
  } else {
    // For 104857600 bytes parts is 3 and rest 4194304, so the loop fetches three parts of 33554432
    // and one of 4194304. For 134217728 bytes parts is 4 and rest 0, and the fifth round ends at
    // the length test.
    const unsigned int parts = static_cast<unsigned int>(size / kPartLength);
    const std::uint64_t rest = size % kPartLength;
    for (unsigned int i = 0; i <= parts; ++i) {
      const std::uint64_t length = i < parts ? kPartLength : rest;
      if (length == 0) break;
      // Taken before the request, as it is the length to cut back to if this part is refused.
      const std::uint64_t partStart = SizeOf(tempPath);
      m_curl->SetPartSize(static_cast<long long>(length));
      m_curl->GetPartSize();
      SetCurlDebugOn(false, true, true, true);
      if (!m_curl->DownloadFileExt(url, tempPath)) {
        OLOG_ERROR("download error[%u][%d]", parts, static_cast<int>(i));
        break;
      }
      if (ReadStorageCode()) {
        const int code = m_lastServerCode;
        if (EndsRangedDownload(code)) break;
        if (code == kCodeStsExpired) {
          OLOG_INFO("reset token!!!");
          // Forced, since the storage server has just refused the token held here, whatever its
          // recorded expiry says.
          SetStsTokenBean(true);
          // The refusal's body must not stay in front of the repeated part.
          std::error_code ec;
          std::filesystem::resize_file(tempPath, partStart, ec);
          if (ec)
            OLOG_ERROR("cannot cut [%s] back to %llu bytes", tempPath, static_cast<unsigned long long>(partStart));
          m_curl->SetPartSize(static_cast<long long>(length));
          // The earlier headers still carry the refused token.
          SetDownloadHeaders(metaId, mode);
          SetCurlDebugOn(false, true, true, true);
          if (!m_curl->DownloadFileExt(url, tempPath)) {
            OLOG_ERROR("download error[%u][%d]", parts, static_cast<int>(i));
            break;
          }
          // A part is repeated only once: any storage code on the second try ends the loop.
          if (ReadStorageCode()) break;
        }
      }
      if (m_curl->IsStopDownload()) {
        OLOG_ERROR("stop 1 download [%s]", tempPath);
        break;
      }
      // Added only after the part is through, so the callback can add the running part's bytes to
      // those of the parts before it.
      m_down.finished += length;
    }
  }
  // Covers the whole-file branch too, and keeps a stopped download from replacing the final file.
  // Other early ends of the loop fall through to the digest check, which an incomplete file fails.
  if (m_curl->IsStopDownload()) {
    OLOG_ERROR("stop 2 download [%s]", tempPath);
    return false;
  }
  return PromoteIfDigest(tempPath, finalPath, md5);
}

bool AlbumHttpReq::DownloadThumb(std::string storageUrl, std::string fileKey, int width, int height, int mode,
                                 std::string finalPath, std::string tempPath) {
  if (!m_curl) return false;
  using SystemTool::Encoding::PercentEncode;
  // Here the token travels in the query and not in a header, so it is percent-encoded. Width 200
  // and height 150 give "/w200h150?stsToken=" after the key.
  const std::string url = storageUrl + kThumbPath + PercentEncode(fileKey) + "/w" + std::to_string(width) + "h" +
                          std::to_string(height) + "?stsToken=" + PercentEncode(m_stsToken) +
                          "&mode=" + std::to_string(mode);
  SetCurlDebugOn(false, false, false, false);
  if (SystemTool::IO::File::IsExisted(tempPath)) SystemTool::IO::File::Delete(tempPath);
  // The size of a thumbnail is not known beforehand; a total of 0 keeps progress from being
  // logged.
  ResetStats(m_down, 0);
  m_curl->SetDownloadFunc(&AlbumHttpReq::DownLoadCallback, this);
  std::map<std::string, std::string> headers;
  SetHttpHederInfo(&headers, CONTENT_TYPE_OCTET_STREAM, CONTENT_CHARSET_UTF8);
  const bool result = m_curl->DownloadFileExt(url, tempPath);
  if (ReadStorageCode()) {
    // A storage code comes with a refusal: no thumbnail stands at finalPath, whatever the
    // transfer's own result.
    OLOG_INFO("nCode:%d", m_lastServerCode);
    return false;
  }
  if (!result) OLOG_ERROR("thumb download failed [%s]", tempPath);
  // The digest comes from the reply's own header, unlike DownloadFile, where the caller brings it.
  // Without that header expected stays empty and the thumbnail is refused.
  std::string expected;
  m_curl->GetContentValue(StorageHeaders::kMd5, expected);
  if (PromoteIfDigest(tempPath, finalPath, expected)) return true;
  // A missing crypto module is one of the reasons for landing here, so the pointer is tested
  // before its error text is asked for.
  OLOG_ERROR("%s", m_crypto ? m_crypto->LastErrorText() : std::string("no crypto module"));
  return false;
}

}  // namespace AlbumSpace
