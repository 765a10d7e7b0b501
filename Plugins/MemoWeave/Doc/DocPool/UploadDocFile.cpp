// The file step of the add, modify and changed actions: the file (or a copy of it) goes to the
// cloud disk whole or in digested parts, with retries.
#include <cerrno>
#include <chrono>
#include <exception>
#include <list>
#include <thread>

#include <Poco/Error.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Path.h>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocUtil.h"
#include "Plugins/MemoWeave/Doc/DocPool/UploadDoc.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"
#include "base/LogHeader.h"
#include "base/PocoCommon.h"
#include "base/UploadPlanBuffer.h"

namespace SyncService {

namespace {

// The file and part limits multiply: a part that keeps failing is tried 4 times per file attempt,
// so up to 4 x 4 = 16 times within one UploadFile call.
constexpr int kUploadFileAttempts = 4;
constexpr std::chrono::milliseconds kUploadFilePause(500);
constexpr int kUploadPartAttempts = 4;
constexpr std::chrono::milliseconds kUploadPartPause(100);
constexpr std::int32_t kUploadFileDone = 3;
constexpr std::int32_t kConfirmWholeMode = 1;
const char* const kWholePartIndex = "0";

// Codes after which the cloud upload is neither aborted nor tried again: the account, its token
// or its space is the matter, not this transfer.
bool EndsFileAttempts(std::int32_t code) {
  return code == 401 || code == 10003 || code == 20006 || code == CloudDiskClientModule::kCodeSpaceFull ||
         code == 25001;
}

// The client reports its code through the out value; the file keeps the last one.
void KeepUploadCode(File& file, std::int32_t code) {
  // Zero is ignored, so a failure that brings no code of its own leaves an earlier code standing
  // for UploadFile to judge.
  if (code != 0) file.errorCode = code;
}

}  // namespace

// The order is fixed: size, existence, choice of transfer path, attempts, cleanup. GetUploadAction
// points file.path at the transfer path, and both the no-send return and the code after the
// attempts put finalPath back, whether or not the send worked. The document takes over fileID,
// live state and size only after a successful send.
bool UploadDoc::UploadFile(std::shared_ptr<Document> document) {
  File& file = *document->file;
  // An empty file the cloud holds could not be fetched again; AddMsg records it.
  if (!UploadDownload(document)) return false;
  if (!PocoCommon::FileIsExist(file.path)) {
    OLOG_SENSITIVE("upload file is not exist : %s ", file.path);
    file.errorCode = DOC_UPLOAD_FILE_NOT_EXIST;
    return false;
  }
  // Must be taken before GetUploadAction overwrites file.path. A set localPath wins: with path
  // /t/1 and localPath /d/a.txt the File ends up with path /d/a.txt.
  const std::string finalPath = file.localPath.empty() ? file.path : file.localPath;
  std::string transferPath;
  bool removeCopy = false;
  bool sendFile = true;
  if (!GetUploadAction(document, transferPath, removeCopy, sendFile)) return false;
  // Without a copy, transferPath names the document's own file, so the removeCopy test is what
  // keeps that file from being deleted.
  const auto removeTransferCopy = [&] {
    if (removeCopy) DocUtil::RemoveFileMsg(DocMgr_Msg(REMOVE_FILE, transferPath));
  };
  // A change that leaves the content alone succeeds here without a transfer; status, fileID and
  // documentSize stay as they were.
  if (!sendFile) {
    file.path = finalPath;
    removeTransferCopy();
    return true;
  }
  bool sent = false;
  for (int attempt = 0; attempt < kUploadFileAttempts; ++attempt) {
    if (UploadFileImpl(document)) {
      file.status = kUploadFileDone;
      sent = true;
      break;
    }
    OLOG_WARN("file guid:%s ,count:%d ,errCode :%d", file.guid, attempt, file.errorCode);
    if (EndsFileAttempts(file.errorCode)) break;
    // Abort and pause follow the last failed attempt too, so four failures wait at least 4 x 500
    // ms = 2 s. The abort's own code goes into a local and does not replace the transfer's code
    // here.
    std::int32_t code = 0;
    if (m_cloudDiskClient) m_cloudDiskClient->AbortUpload(document->file, code);
    std::this_thread::sleep_for(kUploadFilePause);
  }
  removeTransferCopy();
  file.path = finalPath;
  if (!sent) return false;
  document->fileID = file.guid;
  document->deleted = IElement::kDeletedLive;
  document->documentSize = file.fileSize;
  // Clears the code an earlier attempt may have left, for example when attempt 0 failed and
  // attempt 1 went through.
  file.errorCode = 0;
  file.status = kUploadFileDone;
  return true;
}

// A size of zero or below counts as 0. An empty file without a documentKey passes as a new empty
// document. With a key, which UploadFileImpl stores from the pre-upload, the document is fetched
// first, and a failed fetch ends the whole file step.
bool UploadDoc::UploadDownload(std::shared_ptr<Document> document) {
  File& file = *document->file;
  const std::int64_t size = PocoCommon::GetFileSize(file.path);
  file.fileSize = size > 0 ? size : 0;
  if (file.fileSize != 0 || document->documentKey.empty()) return true;
  OLOG_WARN("actual size of uploaded file = 0 ,doc guid:%s", document->guid);
  if (!DocSyncProxy::instance().UploadDownload(document)) return false;
  OLOG_INFO("download doc success, doc guid:%s", document->guid);
  return true;
}

// Chooses the path to send from. A path that IsUnicodeString accepts, or a file in use, is sent
// through a copy; occupancy is tested only when the first check is false. The copy is made even if
// sendFile turns out false, so the caller has to honour removeCopy in both cases.
bool UploadDoc::GetUploadAction(std::shared_ptr<Document> document, std::string& transferPath, bool& removeCopy,
                                bool& sendFile) {
  File& file = *document->file;
  removeCopy = false;
  sendFile = true;
  transferPath = file.path;
  bool copy = false;
  if (DocUtil::IsUnicodeString(file.path)) {
    OLOG_WARN("find unicode file ,doc guid:%s", document->guid);
    copy = true;
  } else if (PocoCommon::FileIsOccupy(file.path)) {
    OLOG_WARN("file is occupy ,doc guid:%s", document->guid);
    copy = true;
  }
  if (copy && !CopyDocFile(file.path, transferPath)) {
    OLOG_WARN("CopyFile fail guid :%s", document->guid);
    return false;
  }
  transferPath = PocoCommon::FormatPathFile(transferPath);
  removeCopy = copy;
  sendFile = document->localDataStatus == UPLOAD_ADD || document->localDataStatus == LOCAL_FILE_CONTENT_MODIFY;
  // Changed last, so a failed copy returns with file.path untouched.
  file.path = transferPath;
  return true;
}

bool UploadDoc::CopyDocFile(const std::string& source, std::string& destination) {
  destination = source;
  // Poco::Exception derives from std::exception, so its handler has to come first for displayText
  // to be logged. On a failure destination still equals source, because it is reassigned only
  // after copyTo returns.
  try {
    Poco::Path target(source);
    // Replaces the whole last component, extension included: /d/a.txt becomes something like
    // /d/1700000000000, in the same directory.
    target.setFileName(PocoCommon::GetTimestampStr());
    if (!PocoCommon::FileIsExist(source)) return false;
    Poco::File(source).copyTo(target.toString());
    destination = target.toString();
    return true;
  } catch (const Poco::Exception& e) {
    OLOG_WARN("Poco exception :%s ", e.displayText());
  } catch (const std::exception& e) {
    OLOG_WARN("Std exception :%s ", e.what());
  } catch (...) {
    OLOG_WARN("Unknown exception :%d-%s", Poco::Error::last(), Poco::Error::getMessage(Poco::Error::last()));
  }
  return false;
}

// The pre-upload decides the route: nothing to send, parts, or the whole file. A missing client
// fails without setting a code, so UploadFile goes on to its next attempt.
bool UploadDoc::UploadFileImpl(std::shared_ptr<Document> document) {
  File& file = *document->file;
  if (!m_cloudDiskClient) {
    OLOG_ERROR("no cloud-disk client, doc guid :%s", document->guid);
    return false;
  }
  CloudDiskFileInfo info;
  std::int32_t code = 0;
  if (!m_cloudDiskClient->PreUpload(document->file, info, code)) {
    KeepUploadCode(file, code);
    return false;
  }
  // Stored before the content goes out, so the key and address stay on the document even if the
  // transfer then fails.
  document->documentKey = info.metaId;
  document->domainAddr = info.uploadUrl;
  // The cloud asks for no content, and the attempt counts as sent.
  if (!info.needUpload) return true;
  if (info.needAsPart) return UploadParts(document, info.partSize);

  std::int64_t version = 0;
  bool reset = false;
  if (m_cloudDiskClient->Upload(document->file, version, reset, code)) {
    OLOG_INFO("Upload file succeesed,mateID:%s", file.metaId);
    return true;
  }
  KeepUploadCode(file, code);
  // This code means the upload still has to be confirmed, so the file is not sent again: the
  // confirmation uses the version that Upload filled in, and its success counts as the file's
  // success.
  if (file.errorCode == CloudDiskClientModule::kCodeNeedConfirm || code == CloudDiskClientModule::kCodeNeedConfirm) {
    bool resetPart = false;
    if (m_cloudDiskClient->ConfirmUpload(file.metaId, kWholePartIndex, file.checkSum, file.checkSumVersion,
                                         kConfirmWholeMode, version, resetPart, reset)) {
      OLOG_INFO("ConfirmUpload file succeesed,mateID:%s", file.metaId);
      return true;
    }
  }
  OLOG_ERROR("Upload file failed,mateID:%s", file.metaId);
  return false;
}

// Cuts the file into parts, sends them in index order and confirms them together with the list of
// their digests. A part that fails all its tries ends the attempt, and the next attempt begins
// again at part 0.
bool UploadDoc::UploadParts(std::shared_ptr<Document> document, std::int64_t partSize) {
  File& file = *document->file;
  // Nothing can be planned from such a part size: the attempt fails and the upload is aborted.
  if (partSize <= 0) {
    OLOG_ERROR("RangeUpload Fail, part size %lld, metaId:%s", partSize, file.metaId);
    return false;
  }
  ILibCurl* curl = m_cloudDiskClient->GetCurl();
  if (!curl) {
    OLOG_ERROR("RangeUpload Fail, no transfer module, metaId:%s", file.metaId);
    return false;
  }
  // Rounds up: 10 bytes in parts of 4 give 2 + 1 = 3 parts, while 8 bytes give exactly 2. An empty
  // file gives 0 parts and skips the loop.
  const std::int64_t count = file.fileSize / partSize + (file.fileSize % partSize > 0 ? 1 : 0);
  stFileUploadInfo plan;
  plan.bPart = true;
  plan.llPartSize = partSize;
  plan.nPartIndex = 0;
  // Declared after plan and so destroyed before it, on the early returns as well.
  SystemTool::UploadPlanBuffer buffer(plan);
  const std::string path = Tool::GetRealPath(file.path);
  std::list<std::string> digests;
  for (std::int64_t index = 0; index < count; ++index) {
    // The last part takes the rest: 10 bytes in parts of 4 leave 10 - 2 * 4 = 2, and 8 bytes leave
    // 8 - 1 * 4 = 4, a full part.
    const std::int64_t length = index + 1 < count ? partSize : file.fileSize - (count - 1) * partSize;
    plan.nPartIndex = static_cast<int>(index);
    if (!curl->CreateUploadInfo(path, &plan) || !plan.pSendBuf) {
      OLOG_WARN("RangeUpload Fail, file:%s", path);
      return false;
    }
    // Computed once per part, outside the retry loop, so a retried part adds no second entry and
    // digests stays in part order for the confirmation.
    const std::string digest = PocoCommon::GetStrMD5(plan.pSendBuf->pData, plan.nSendSize);
    digests.push_back(digest);
    bool sent = false;
    for (int attempt = 0; attempt < kUploadPartAttempts && !sent; ++attempt) {
      std::int64_t version = 0;
      bool reset = false;
      std::int32_t code = 0;
      sent = m_cloudDiskClient->RangeUpload(document->file, plan, digest, length, version, reset, code);
      if (!sent) {
        KeepUploadCode(file, code);
        OLOG_WARN("RangeUpload Fail, count:%d", attempt);
        std::this_thread::sleep_for(kUploadPartPause);
      }
    }
    if (!sent) {
      OLOG_WARN("RangeUpload Fail, metaId:%s", file.metaId);
      return false;
    }
  }
  if (file.errorCode == 0) {
    OLOG_INFO("RangeUpload file succeesed,mateID:%s", file.metaId);
    bool reset = false;
    std::int32_t code = 0;
    if (m_cloudDiskClient->ConfirmRangeUpload(document->file, digests, reset, code)) {
      OLOG_INFO("ConfirmRangeUpload file succeesed,mateID:%s", file.metaId);
      return true;
    }
    KeepUploadCode(file, code);
  }
  OLOG_WARN("RangeUpload file Fail,mateID:%s", file.metaId);
  return false;
}

}  // namespace SyncService
