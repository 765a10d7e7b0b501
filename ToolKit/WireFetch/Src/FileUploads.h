#pragma once
#include <string>
#include <vector>

#include "base/ILibCurl.h"

class TransferContext;

// The file uploads of one transfer object: the multipart form, the plan of a whole file or of
// one part of it, and the PUT of a plan. Settings, records and handle ends are the context's.
class FileUploads {
 public:
  explicit FileUploads(TransferContext& context) : m_context(context) {}

  bool UploadFile(const std::string& url, const std::vector<std::string>& files, std::string& response);
  bool PutFile(const std::string& url, const std::string& path, std::string& response, stFileUploadInfo* plan);
  bool CreateUploadInfo(const std::string& path, stFileUploadInfo* plan);

 private:
  TransferContext& m_context;
};
