#pragma once
// Header names of the album's storage server, shared by the downloads and the uploads.
#include <string>

#include "base/CommonTool.h"

namespace AlbumSpace {
namespace StorageHeaders {

inline const char* const kStsToken = "x-yun-ststoken";
inline const char* const kMetaId = "x-yun-metaid";
inline const char* const kMode = "x-yun-mode";
inline const char* const kCode = "code";
inline const char* const kMd5 = "x-yun-md5";
inline const char* const kChecksum = "x-yun-checksum";
// Spelled so by the storage server's contract.
inline const char* const kChecksumVersion = "x-yum-checksum-version";
inline const char* const kPartIndex = "x-yun-partidx";
inline const char* const kLength = "x-yun-length";

// Digests are compared and sent in lower case, whatever case the crypto module or a peer writes.
inline std::string Lower(std::string text) {
  SystemTool::CommonTool::MakeLower(text);
  return text;
}

}  // namespace StorageHeaders
}  // namespace AlbumSpace
