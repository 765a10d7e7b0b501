/*
 * Puts the given bytes on disk and returns a File element whose path and size agree with them.
 */
#pragma once
// A local file written for an upload test, described as its File row describes it.
#include <cstdint>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Model/File.h"
#include "tests/support/TestEnv.h"

namespace notetest {

inline std::shared_ptr<SyncService::File> LocalUploadFile(const std::string& folder, const std::string& guid,
                                                          const std::string& name, const std::string& bytes,
                                                          const std::string& md5, std::int32_t metaType,
                                                          const std::string& mime) {
  auto file = std::make_shared<SyncService::File>();
  file->guid = guid;
  file->name = name;
  // The slash is added here: folder "/tmp/u" and name "a.pdf" give "/tmp/u/a.pdf".
  file->path = folder + "/" + name;
  testsupport::WriteFile(file->path, bytes);
  file->fileSize = static_cast<std::int64_t>(bytes.size());
  // Taken as the caller gives it and not compared with bytes, so a mismatched digest passes
  // through unchanged.
  file->checkSum = md5;
  file->checkSumVersion = "1";
  // A constant rather than the current time, so repeated runs describe the file identically.
  file->fileCreateTime = 1700000000123LL;
  file->metaType = metaType;
  file->mimeType = mime;
  file->source = "SKETCH";
  file->category = "NOTES";
  return file;
}

}  // namespace notetest
