/*
 * Plays the storage server: takes in whole files, parts and thumbnails, and serves items and
 * thumbnails back. Handle picks the operation by method and path; each one finds the account
 * through the metaId and then checks the STS token against that account. A whole upload becomes an
 * item at once through FinishUpload, while parts are only written and noted in the pending upload.
 * The model's lock is not taken here, so it must be held around Handle.
 */
#include "outside/cloud/album/AlbumStorage.h"

#include "outside/cloud/CloudJson.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>

namespace standin {
namespace cloud {

namespace {

constexpr int kStorageHttpOk = 200;

// Writes bytes at offset of the file; false when it cannot.
bool WriteAt(const std::string& path, int64_t offset, const std::string& bytes) {
  // Opened without O_TRUNC, so a part written later leaves the others in place and parts may come
  // in any order.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // close comes first in the condition so that the descriptor is released even after a short
  // write.
  const bool ok = ::close(fd) == 0 && done == bytes.size();
  return ok;
}

// Digits only, so a result is never negative, and at most 18 of them, so stoll cannot overflow.
// value stays as it was on false.
bool ReadInt(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 18 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return false;
  value = std::stoll(text);
  return true;
}

// The digest a fault asks for: upper case, or one that does not match the bytes.
std::string DigestHeader(const std::string& md5, const CloudFault& fault) {
  std::string out = fault.upperDigests ? Upper(md5) : md5;
  // Swaps the first digit for a different one, so the digest is sure to differ: a1... becomes
  // 01..., 0c... becomes 1c...
  if (fault.wrongMd5) out[0] = out[0] == '0' ? '1' : '0';
  return out;
}

Reply StorageUploadOk(int64_t version) {
  Json::Value data(Json::objectValue);
  data["version"] = static_cast<Json::Int64>(version);
  return Reply::Json(kStorageHttpOk, WriteJson(Envelope(kCodeOk, "success", data)));
}

}  // namespace

// The HTTP status stays 200; the refusal shows in the envelope and again in the "code" header,
// where a client expecting file bytes can see it without parsing the body.
Reply AlbumStorage::Refusal(int code, const std::string& msg) {
  Reply r = Reply::Json(kStorageHttpOk, WriteJson(Envelope(code, msg, Json::Value())));
  r.headers.emplace_back("code", std::to_string(code));
  return r;
}

// An open upload counts as well as a stored item, so a caller that needs the item must still look
// in items.
AlbumAccount* AlbumStorage::OwnerOf(const std::string& metaId) {
  for (auto& kv : m_model.accounts)
    if (kv.second->items.count(metaId) || kv.second->uploads.count(metaId)) return kv.second.get();
  return nullptr;
}

// The token has to belong to the item's owner and cover the album service; a valid token of
// another account does not fit.
bool AlbumStorage::StsFits(const std::string& token, const std::string& openId) const {
  return !token.empty() &&
         m_model.tokens.Check(token, openId, TokenTable::MaskOf(kTokenAlbum)) == TokenCheck::Ok;
}

Reply AlbumStorage::Handle(const Request& request, const CloudFault& fault) {
  namespace p = albumpaths;
  const bool read = request.method == "GET" || request.method == "HEAD";
  if (read && request.path == p::kDownload) return Download(request, fault);
  if (read && request.path.compare(0, std::string(p::kThumbPrefix).size(), p::kThumbPrefix) == 0)
    return Thumb(request, fault);
  if (request.method == "PUT" &&
      (request.path == p::kUpload || request.path == p::kRangeUpload || request.path == p::kThumbUpload))
    return Upload(request, fault);
  return Refusal(kCodeNotFound, "no such path");
}

Reply AlbumStorage::Download(const Request& request, const CloudFault& fault) {
  const std::string metaId = request.Header("x-yun-metaid");
  AlbumAccount* owner = OwnerOf(metaId);
  if (!owner || !owner->items.count(metaId)) return Refusal(kCodeNoSuchFile, "no such file");
  if (!StsFits(request.Header("x-yun-ststoken"), owner->openId)) return Refusal(kAlbumStsRefused, "stsToken refused");
  const AlbumItem& item = owner->items.at(metaId);
  const int status = item.meta["status"].asInt();
  // Trashed items can still be downloaded; only the removed states are refused.
  if (status == kItemRemoved || status == kItemRemovedToo) return Refusal(kCodeNoSuchFile, "file removed");
  Reply reply = Reply::FileRegion(request, item.file);
  // A reply without a file means the bytes could not be served, except for 416, which goes to the
  // client as it is.
  if (reply.bodyFile.empty() && reply.status != 416) return Refusal(kCodeNoSuchFile, "file not readable");
  // The digest is that of the whole item, even when the reply carries only a region of it.
  reply.headers.emplace_back("x-yun-md5", DigestHeader(item.md5, fault));
  return reply;
}

Reply AlbumStorage::Thumb(const Request& request, const CloudFault& fault) {
  // thumb/{metaId}/w{W}h{H}
  const std::string rest = request.path.substr(std::string(albumpaths::kThumbPrefix).size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos) return Refusal(kCodeBadRequest, "thumb/{metaId}/w{W}h{H} expected");
  std::string metaId = QueryValue("m=" + rest.substr(0, slash), "m");
  const std::string style = rest.substr(slash + 1);
  const std::size_t h = style.find('h');
  int64_t width = 0;
  int64_t height = 0;
  // For "w200h100" h is 4, giving 200 and 100. The test for a missing h must come before the
  // substr calls that use it, and "wh10" fails because its width text is empty.
  if (style.size() < 4 || style[0] != 'w' || h == std::string::npos || !ReadInt(style.substr(1, h - 1), width) ||
      !ReadInt(style.substr(h + 1), height) || width == 0 || height == 0)
    return Refusal(kCodeBadRequest, "thumb size w{W}h{H} expected");
  AlbumAccount* owner = OwnerOf(metaId);
  if (!owner || !owner->items.count(metaId)) return Refusal(kCodeNoSuchFile, "no such file");
  // Here the token comes in the query, not in a header as for downloads and uploads.
  if (CheckQueryToken(m_model.tokens, request.query, owner->openId, kTokenAlbum) != TokenCheck::Ok)
    return Refusal(kAlbumStsRefused, "stsToken refused");
  const AlbumItem& item = owner->items.at(metaId);
  // Without an uploaded thumbnail each size gets bytes of its own, so a client's sizes differ.
  const std::string bytes = !item.thumb.empty()
                                ? item.thumb
                                : "thumb " + metaId + " " + std::to_string(width) + "x" + std::to_string(height) +
                                      " mode " + QueryValue(request.query, "mode");
  Reply reply = Reply::Text(kStorageHttpOk, bytes);
  reply.contentType = "application/octet-stream";
  // Taken over the bytes sent, as a made-up thumbnail has no stored digest.
  const std::string md5 = Md5Hex(bytes);
  reply.headers.emplace_back("x-yun-md5", DigestHeader(md5, fault));
  return reply;
}

// Owner, token, checksum and length are all checked before anything is stored, so a request
// refused by them leaves the state untouched.
Reply AlbumStorage::Upload(const Request& request, const CloudFault& fault) {
  namespace p = albumpaths;
  const std::string metaId = request.Header("x-yun-metaid");
  AlbumAccount* owner = OwnerOf(metaId);
  if (!owner) return Refusal(kCodeNoSuchFile, "no such metaId");
  if (!StsFits(request.Header("x-yun-ststoken"), owner->openId)) return Refusal(kAlbumStsRefused, "stsToken refused");
  // Spelled so by the client on every upload; a client that writes "yun" here is caught.
  if (request.Header("x-yum-checksum-version").empty())
    return Refusal(kCodeBadRequest, "x-yum-checksum-version required");
  if (Md5Hex(request.body) != request.Header("x-yun-checksum"))
    return Refusal(kCodeDigestMismatch, "x-yun-checksum is not the lower-case MD5 of the body");
  const int64_t bodySize = static_cast<int64_t>(request.body.size());
  int64_t declared = 0;
  // Optional for whole files and thumbnails, but must match the body when sent; parts require it
  // further down.
  if (request.HasHeader("x-yun-length") && (!ReadInt(request.Header("x-yun-length"), declared) || declared != bodySize))
    return Refusal(kCodeLengthMismatch, "x-yun-length differs from the body");

  auto upload = owner->uploads.find(metaId);
  if (request.path == p::kThumbUpload) {
    if (upload != owner->uploads.end()) {
      upload->second.thumb = request.body;
    } else {
      // With no open upload the id must be in items, since OwnerOf found it, so at() cannot throw.
      AlbumItem& item = owner->items.at(metaId);
      item.thumb = request.body;
      // A new thumbnail on a finished item is a change of its own, so the item gets a new version
      // and shows up in the feed again.
      m_model.TouchItem(*owner, item);
    }
    // Comes after the store on purpose: the client sees a failure although the bytes are kept.
    if (fault.storeThenCode) return Refusal(fault.storeThenCode, "stored, answering as told");
    const bool done = upload == owner->uploads.end();
    return StorageUploadOk(done ? owner->items.at(metaId).meta["version"].asInt64() : 0);
  }
  if (upload == owner->uploads.end()) return Refusal(kCodeNoSuchFile, "no upload of this metaId");
  PendingUpload& up = upload->second;

  if (request.path == p::kUpload) {
    if (bodySize != up.fileSize) return Refusal(kCodeLengthMismatch, "body differs from the announced fileSize");
    if (!WriteAt(up.file, 0, request.body)) return Refusal(kCodeBadRequest, "spool file not writable");
    up.wholeStored = true;
    // Leaves the upload open with wholeStored set, because FinishUpload is not reached.
    if (fault.storeThenCode) return Refusal(fault.storeThenCode, "stored, answering as told");
    // FinishUpload erases the pending upload, so up and upload must not be used after this call.
    return StorageUploadOk(m_model.FinishUpload(*owner, metaId, Md5Hex(request.body)));
  }

  int64_t index = -1;
  // The upper bound also keeps the cast to int and the offset below within the announced file.
  if (!ReadInt(request.Header("x-yun-partidx"), index) || index >= up.partsCount)
    return Refusal(kCodeBadRequest, "x-yun-partidx out of range");
  if (!request.HasHeader("x-yun-length")) return Refusal(kCodeLengthMismatch, "x-yun-length required");
  const int64_t offset = index * up.partSize;
  // The last part holds the rest: with 20 MiB in parts of 8 MiB, index 2 starts at 16 MiB and must
  // hold 4 MiB.
  const int64_t expected = std::min(up.partSize, up.fileSize - offset);
  if (bodySize != expected)
    return Refusal(kCodeLengthMismatch, "part " + std::to_string(index) + " must hold " + std::to_string(expected) +
                                            " bytes");
  if (!WriteAt(up.file, offset, request.body)) return Refusal(kCodeBadRequest, "spool file not writable");
  // Sending a part again overwrites the same region and its digest, so a retry does no harm.
  up.parts[static_cast<int>(index)] = Md5Hex(request.body);
  if (fault.storeThenCode) return Refusal(fault.storeThenCode, "stored, answering as told");
  // Version 0, since no item is made here even when this was the last part outstanding.
  return StorageUploadOk(0);
}

}  // namespace cloud
}  // namespace standin
