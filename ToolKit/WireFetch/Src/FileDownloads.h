#pragma once
#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

class TransferContext;

// The file downloads of one transfer object: GET into a file, the resumable download with
// attempts, and the ranged part download. Settings, records and handle ends are the context's.
class FileDownloads {
 public:
  explicit FileDownloads(TransferContext& context) : m_context(context) {}

  bool DownloadFileByGet(const std::string& url, const std::string& path, const std::string& cookie,
                         std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths);
  bool DownloadFileByGet(const std::string& url, const std::wstring& path, const std::string& cookie,
                         std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths);
  bool DownloadFile(const std::string& url, const std::string& path);
  bool DownloadFileExt(const std::string& url, const std::string& path);

  // Captures the "x-yun-md5", "code" and "msg" answer headers into a map of texts.
  static size_t GetHeaderContent(char* line, size_t size, size_t count, void* table);

 private:
  // Checks a download's inputs and makes its handle and the local file's folder.
  CURL* BeginDownload(const std::string& url, const std::string& path, bool& existed);
  bool PrepareWideLocalFile(const std::wstring& path, std::string& narrow);
  bool DownloadByGetImpl(const std::string& url, const std::string& narrowPath, bool wide,
                         const std::wstring& widePath, const std::string& cookie,
                         std::map<std::string, std::string>* query, std::vector<std::string>* tlsPaths);
  void SetDownloadOptions(CURL* handle, const std::string& url, size_t (*writer)(void*, size_t, size_t, void*),
                          void* target);

  TransferContext& m_context;
};
