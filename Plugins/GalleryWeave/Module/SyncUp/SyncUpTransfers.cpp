// The three transfers after a preUpload: the thumbnail, the whole file and the file in parts,
// each renewing the STS token once when the storage service refuses it.
#include <algorithm>
#include <cctype>
#include <limits>
#include <vector>

#include "Plugins/GalleryWeave/Common/AlbumHttpReq.h"
#include "Plugins/GalleryWeave/Module/SyncUp/SyncUp.h"
#include "base/LogHeader.h"
#include "base/UploadPlanBuffer.h"

namespace AlbumSpace {

namespace {

// Part index sent when a file is confirmed as a whole.
const char* const kWholeFilePartIndex = "0";

// The unsigned char parameter matters: std::tolower is undefined for a negative char value.
std::string ToLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The checksum version as a number for the part headers; 0 when the text holds none.
int VersionNumber(const std::string& text) { return SyncUp::LeadingNumber(text); }

}  // namespace

// With partSize 5 and totalSize 12, three parts fit, since 10 < 12 <= 15. Two parts end too early
// at 10, and with four the last would start at 15, past the end. Plans of fewer than two parts
// pass without a look at the sizes.
bool SyncUp::PlanCoversFile(const stPreUploadResp& resp) {
  if (resp.partsCount < 2) return true;
  if (resp.partSize <= 0 || resp.totalSize <= 0) return false;
  // Wide arithmetic: a hostile plan must not wrap into a covering one.
  const __int128 size = resp.totalSize;
  const __int128 part = resp.partSize;
  const __int128 count = resp.partsCount;
  return (count - 1) * part < size && size <= count * part;
}

// Sends the thumbnail, and once more with a renewed token if the first answer is kCodeStsRefused.
// version changes only when a send returns kCodeOk.
bool SyncUp::UploadThumbToSever(AlbumHttpReq* client, const std::string& thumbPath, const std::string& metaId,
                                std::string uploadUrl, std::int64_t& version) {
  if (!client) return false;
  // Computed once, so the first send, the repeat and the confirmation all carry the same checksum.
  std::string checkSum = ToLower(client->GetFileMd5(thumbPath));
  std::string id = metaId;
  // A separate variable receives the new version, so a failed transfer leaves the caller's value
  // alone.
  long long got = version;
  int code = client->ThumbUploadReq(uploadUrl, 0, id, checkSum, kThumbCheckSumVersion, kUploadMode, thumbPath, got);
  // There is no loop: a second refusal falls through to the final false.
  if (code == kCodeStsRefused) {
    client->SetStsTokenBean(true);
    code = client->ThumbUploadReq(uploadUrl, 0, id, checkSum, kThumbCheckSumVersion, kUploadMode, thumbPath, got);
  }
  if (code == AlbumHttpReq::kCodeOk) {
    version = got;
    return true;
  }
  // The cloud already holds this content, so the confirmation alone decides the result and version
  // stays as it was.
  if (code == kCodeAlreadyHeld)
    return client->ConfirmUploadReq(id, kWholeFilePartIndex, checkSum, std::to_string(kThumbCheckSumVersion), true);
  return false;
}

// Same course as the thumbnail, but checksum and checksum version come from the preUpload reply
// instead of being computed here.
bool SyncUp::UploadNormalToServer(AlbumHttpReq* client, const std::string& filePath, stPreUploadResp& resp,
                                  std::int64_t& version) {
  if (!client) return false;
  std::string metaId = ReplyMetaId(resp);
  std::string path = filePath;
  // A negative size would turn into a huge unsigned one, -1 into 18446744073709551615, so it is
  // raised to 0 first.
  client->UploadBegin(static_cast<unsigned long long>(std::max<std::int64_t>(resp.totalSize, 0)));
  long long got = version;
  int code = client->FileUploadReq(resp.uploadUrl, 0, metaId, resp.singleFilePartCheckSum, resp.checkSumVersion,
                                   kUploadMode, path, got);
  if (code == kCodeStsRefused) {
    client->SetStsTokenBean(true);
    code = client->FileUploadReq(resp.uploadUrl, 0, metaId, resp.singleFilePartCheckSum, resp.checkSumVersion,
                                 kUploadMode, path, got);
  }
  if (code == AlbumHttpReq::kCodeOk) {
    version = got;
    return true;
  }
  if (code == kCodeAlreadyHeld)
    return client->ConfirmUploadReq(metaId, kWholeFilePartIndex, resp.singleFilePartCheckSum, resp.checkSumVersion,
                                    false);
  return false;
}

// Sends the parts in index order, gathers one checksum for each, and confirms the whole range once
// at the end. version changes only after that confirmation succeeds.
bool SyncUp::UploadRangeToServer(AlbumHttpReq* client, const std::string& filePath, stPreUploadResp& resp,
                                 std::int64_t& version) {
  if (!client) return false;
  std::string metaId = ReplyMetaId(resp);
  if (!PlanCoversFile(resp)) {
    // Parts that miss a byte of the file, or overlap its end, would store another file.
    OLOG_ERROR("plan does not cover the file parts[%d] partSize[%lld] totalSize[%lld] [%s]", resp.partsCount,
               static_cast<long long>(resp.partSize), static_cast<long long>(resp.totalSize), filePath);
    return false;
  }
  client->UploadBegin(static_cast<unsigned long long>(resp.totalSize));
  const int checkSumVersion = VersionNumber(resp.checkSumVersion);
  std::vector<std::string> checkSums;
  // Starts as a failure, so that a loop left before its first request, by a stop or a count of 0,
  // does not look like success.
  int code = AlbumHttpReq::kUploadTransferFailed;
  for (int i = 0; i < resp.partsCount; ++i) {
    stFileUploadInfo plan;
    plan.bPart = true;
    plan.llPartSize = resp.partSize;
    plan.nPartIndex = i;
    plan.pSendBuf = nullptr;
    plan.nSendSize = 0;
    // Asked before each part, so a stop takes effect between parts. The check after the loop then
    // returns false.
    if (client->IsStopDownload()) {
      OLOG_ERROR("stop 1 [%d][%d][%s]", resp.partsCount, i, filePath);
      break;
    }
    std::string partCheckSum;
    {
      // The inner block ends this guard before the repeat below wraps the same plan in a new one.
      SystemTool::UploadPlanBuffer owned(plan);
      code = client->RangeUploadReq(resp.uploadUrl, 0, metaId, i, partCheckSum, checkSumVersion, kUploadMode,
                                    filePath, &plan);
    }
    // The renewal is counted per part: each part may be refused and repeated once, so a long
    // upload can renew the token several times.
    if (code == kCodeStsRefused) {
      client->SetStsTokenBean(true);
      SystemTool::UploadPlanBuffer owned(plan);
      code = client->RangeUploadReq(resp.uploadUrl, 0, metaId, i, partCheckSum, checkSumVersion, kUploadMode,
                                    filePath, &plan);
    }
    if (code == AlbumHttpReq::kUploadPlanFailed) {
      OLOG_ERROR("[%d][%d][%s]", resp.partsCount, i, filePath);
      break;
    }
    if (code == kCodeAlreadyHeld && client->ConfirmUploadReq(metaId, kWholeFilePartIndex, resp.singleFilePartCheckSum,
                                                             resp.checkSumVersion, false))
      code = AlbumHttpReq::kCodeOk;
    // One entry per part in sending order, so checkSums[i] belongs to part i when the range is
    // confirmed.
    checkSums.push_back(partCheckSum);
    if (code != AlbumHttpReq::kCodeOk && code != kCodePartsPending) {
      // A range confirmation never goes out with a part missing.
      OLOG_ERROR("part failed code[%d] [%d][%d][%s]", code, resp.partsCount, i, filePath);
      return false;
    }
  }
  if (client->IsStopDownload()) {
    OLOG_ERROR("stop 2 [%s]", filePath);
    return false;
  }
  // Catches the exits by break, such as kUploadPlanFailed, which leave the loop without a return.
  // kCodePartsPending passes here because the range confirmation is still to come.
  if (code != AlbumHttpReq::kCodeOk && code != kCodePartsPending) return false;
  long long got = version;
  if (!client->ConfirmRangeUploadReq(metaId, checkSums, resp.singleFilePartCheckSum, got)) return false;
  version = got;
  return true;
}

}  // namespace AlbumSpace
