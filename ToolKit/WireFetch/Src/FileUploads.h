#pragma once
#include <string>
#include <vector>

#include "base/ILibCurl.h"

class LibCurl;

// The file uploads of one transfer object: the multipart form, the plan of a whole file or of
// one part of it, and the PUT of a plan. Settings, records and handle ends are the owner's.
class FileUploads {
 public:
  explicit FileUploads(LibCurl& owner) : m_owner(owner) {}

  bool UploadFile(const std::string& url, const std::vector<std::string>& files, std::string& response);
  bool PutFile(const std::string& url, const std::string& path, std::string& response, stFileUploadInfo* plan);
  bool CreateUploadInfo(const std::string& path, stFileUploadInfo* plan);

 private:
  LibCurl& m_owner;
};
