#include "ToolKit/WireFetch/Src/FileUploads.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ToolKit/WireFetch/Src/CurlLog.h"
#include "ToolKit/WireFetch/Src/TransferContext.h"
#include "ToolKit/WireFetch/Src/LocalFiles.h"
#include "ToolKit/WireFetch/Src/ResultCodes.h"

using namespace WireFetch;

namespace {

// Parts are tens of MiB already in memory: larger send blocks mean far fewer read callbacks.
const long kPutSendBlockSize = 1024L * 1024L;
const char* const kFormFieldName = "uploading";

// Body reader of PutFile: copies from the send buffer's read position.
size_t read_callback(char* buffer, size_t size, size_t count, void* user) {
  stSendBuf* buf = static_cast<stSendBuf*>(user);
  if (!buffer || !buf || size == 0 || count == 0 || size * count == 0) return 0;
  if (!buf->pCur || buf->pCur >= buf->pEnd) return 0;
  size_t left = static_cast<size_t>(buf->pEnd - buf->pCur);
  size_t n = std::min(size * count, left);
  std::memcpy(buffer, buf->pCur, n);
  buf->pCur += n;
  return n;
}

// Lets libcurl send the body again (after a redirect or an authentication round).
int seek_callback(void* user, curl_off_t offset, int origin) {
  stSendBuf* buf = static_cast<stSendBuf*>(user);
  if (!buf || !buf->pData || origin != SEEK_SET || offset < 0 || offset > buf->pEnd - buf->pData)
    return CURL_SEEKFUNC_CANTSEEK;
  buf->pCur = buf->pData + offset;
  return CURL_SEEKFUNC_OK;
}

// The send buffer belongs to the caller's plan, which frees it with free(): it is malloc'ed here.
void FreeSendBuf(stFileUploadInfo* plan) {
  if (!plan->pSendBuf) return;
  if (plan->pSendBuf->pData) std::free(plan->pSendBuf->pData);
  std::free(plan->pSendBuf);
  plan->pSendBuf = nullptr;
}

}  // namespace

bool FileUploads::UploadFile(const std::string& url, const std::vector<std::string>& files, std::string& response) {
  if (!m_context.InputsReady({{url.empty(), kCodeNotReady, kEmptyUrlText},
                            {files.empty(), kCodeNotReady, "Input file table is empty !"}}))
    return false;
  CURL* handle = m_context.TransferHandle();
  if (!handle) return false;
  curl_mime* form = curl_mime_init(handle);
  for (const auto& file : files) {
    std::string path = SlashForm(file);
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, kFormFieldName);
    // The file name sent is the last component; a file that cannot be read fails the transfer.
    curl_mime_filedata(part, path.c_str());
    curl_mime_type(part, "application/octet-stream");
  }
  TransferContext::CappedText answer = m_context.Capped(response);
  m_context.SetFileTransferOptions(handle, url, &TransferContext::OnWriteCapped, &answer);
  curl_easy_setopt(handle, CURLOPT_MIMEPOST, form);
  curl_easy_setopt(handle, CURLOPT_HEADER, 1L);
  CURLcode res = curl_easy_perform(handle);
  bool done = m_context.EndTransfer(__func__, handle, res, false, &answer);
  curl_mime_free(form);  // after the handle that used it
  m_context.ClearUploadTotal();
  return done;
}

bool FileUploads::CreateUploadInfo(const std::string& path, stFileUploadInfo* plan) {
  if (!plan) {
    OLOG_AT(4, m_context.LogKey(), false, "create faild: no upload plan");
    return false;
  }
  // The previous data block is kept aside and resized for the next part rather than freed and
  // allocated anew: part after part, the same pages are filled again.
  char* previous = nullptr;
  if (plan->pSendBuf) {
    previous = plan->pSendBuf->pData;
    plan->pSendBuf->pData = nullptr;
    FreeSendBuf(plan);
  }
  plan->pSendBuf = static_cast<stSendBuf*>(std::malloc(sizeof(stSendBuf)));
  if (!plan->pSendBuf) {
    std::free(previous);
    OLOG_AT(4, m_context.LogKey(), false, "create faild 1");
    return false;
  }
  plan->pSendBuf->pData = plan->pSendBuf->pCur = plan->pSendBuf->pEnd = nullptr;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    int err = errno;
    std::free(previous);
    OLOG_AT(4, m_context.LogKey(), false, "create faild [%d][%s]", err, std::strerror(err));
    return false;
  }
  long long size = static_cast<long long>(PathSize(path));
  long long start = 0;
  long long length = size;
  if (plan->bPart) {
    start = plan->llPartSize * static_cast<long long>(plan->nPartIndex);
    long long end = (static_cast<long long>(plan->nPartIndex) + 1) * plan->llPartSize;
    length = plan->llPartSize;
    if (static_cast<unsigned long long>(end) > static_cast<unsigned long long>(size)) length = size - start;
  }
  plan->nSendSize = length;
  // A part past the end has a negative length and cannot be planned; an empty part still gets
  // a data block, so that an empty plan is told apart from a failed one.
  char* data = nullptr;
  if (length >= 0) {
    data = static_cast<char*>(std::realloc(previous, static_cast<size_t>(length > 0 ? length : 1)));
    if (data) previous = nullptr;
  }
  std::free(previous);
  if (!data) {
    std::fclose(file);
    OLOG_AT(4, m_context.LogKey(), false, "create faild 3");
    return false;
  }
  long long got = 0;
  if (fseeko(file, static_cast<off_t>(start), SEEK_SET) == 0 && length > 0)
    got = static_cast<long long>(std::fread(data, 1, static_cast<size_t>(length), file));
  std::fclose(file);
  if (got != length) {
    OLOG_AT(4, m_context.LogKey(), false, "RealNum[%lld] ReadSize[%llu]", length, static_cast<unsigned long long>(got));
    std::free(data);
    return false;
  }
  plan->pSendBuf->pData = data;
  plan->pSendBuf->pCur = data;
  plan->pSendBuf->pEnd = data + length;
  return true;
}

bool FileUploads::PutFile(const std::string& url, const std::string& path, std::string& response,
                          stFileUploadInfo* plan) {
  // A plan whose preparation failed has no data block: refused rather than sent empty.
  if (!m_context.InputsReady({{url.empty(), kCodeNotReady, kEmptyUrlText},
                            {path.empty(), kCodeNotReady, "Input file table is empty !"},
                            {!plan || !plan->pSendBuf || !plan->pSendBuf->pData, kCodeNotReady,
                             "Send Buffer is empty !"}}))
    return false;
  CURL* handle = m_context.TransferHandle();
  if (!handle) return false;
  stSendBuf* buf = plan->pSendBuf;
  buf->pCur = buf->pData;  // every call sends the whole planned range, also a retried part
  TransferContext::CappedText answer = m_context.Capped(response);
  m_context.SetFileTransferOptions(handle, url, &TransferContext::OnWriteCapped, &answer);
  curl_easy_setopt(handle, CURLOPT_READFUNCTION, &read_callback);
  curl_easy_setopt(handle, CURLOPT_READDATA, buf);
  curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &seek_callback);
  curl_easy_setopt(handle, CURLOPT_SEEKDATA, buf);
  curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(buf->pEnd - buf->pData));
  curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kPutSendBlockSize);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  CURLcode res = curl_easy_perform(handle);
  return m_context.EndTransfer(__func__, handle, res, false, &answer);
}
