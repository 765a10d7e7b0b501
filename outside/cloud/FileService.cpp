/*
 * Answers uploads, downloads and thumbnail requests from the file records in the shared cloud
 * state. Handle picks the operation by method and path. Uploads pass through UploadTarget first,
 * which checks token and owner and yields the record to change; downloads and thumbnails find
 * their record themselves and end in ServeBytes, which applies byte ranges. Upload refusals travel
 * under an HTTP OK status with their code in the envelope, whereas download refusals carry an HTTP
 * error status as well. Download serves a record only once its state is Complete.
 */
#include "outside/cloud/FileService.h"

#include "outside/cloud/CloudJson.h"
#include "outside/cloud/CloudPaths.h"

#include <algorithm>
#include <memory>
#include <cctype>

namespace standin {
namespace cloud {

namespace {

constexpr int kHttpPartial = 206;
constexpr int kHttpNotFound = 404;
constexpr int kHttpMethodNotAllowed = 405;
constexpr int kHttpGone = 410;
constexpr int kHttpRangeNotSatisfiable = 416;

Reply EnvelopeReply(int code, const std::string& msg, const Json::Value& data = Json::Value()) {
  return Reply::Json(kHttpOk, WriteJson(Envelope(code, msg, data)));
}

// The version is the record's current one; of the callers, only a whole upload raises it
// beforehand, so part and thumbnail uploads report it unchanged.
Reply UploadOk(int64_t version) {
  Json::Value data(Json::objectValue);
  data["version"] = static_cast<Json::Int64>(version);
  data["reset"] = false;
  return EnvelopeReply(kCodeOk, "success", data);
}

// A download refusal: an HTTP error status, the code and msg headers and an envelope body.
Reply DownloadRefusal(int status, int code, const std::string& msg) {
  Reply r = Reply::Json(status, WriteJson(Envelope(code, msg, Json::Value())));
  r.headers.emplace_back("code", std::to_string(code));
  r.headers.emplace_back("msg", msg);
  return r;
}

Reply TokenRefusal(TokenCheck check) {
  const char* msg = check == TokenCheck::Expired ? "stsToken expired" : "stsToken invalid";
  return DownloadRefusal(kHttpUnauthorized, kCodeStsTokenInvalid, msg);
}

// Serves bytes with a single "bytes=a-b", "bytes=a-" or "bytes=-n" range. The whole body goes
// out shared when the caller has it so.
Reply ServeBytes(const Request& request, const std::string& bytes, const std::string& md5,
                 std::shared_ptr<const std::string> shared = nullptr) {
  Reply r;
  r.status = kHttpOk;
  r.contentType = "application/octet-stream";
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("x-yun-md5", md5);
  r.headers.emplace_back("code", "0");
  r.headers.emplace_back("msg", "success");
  const long long size = static_cast<long long>(bytes.size());
  const std::string range = request.Header("Range");
  // The whole body is set before the range is looked at, so that the early returns below can
  // answer with the full content.
  if (shared)
    r.sharedBody = std::move(shared);
  else
    r.body = bytes;
  // Several ranges in one header are not split up; such a request gets the whole body.
  if (range.compare(0, 6, "bytes=") != 0 || range.find(',') != std::string::npos) return r;
  const std::string byteRange = range.substr(6);
  const std::size_t dash = byteRange.find('-');
  if (dash == std::string::npos) return r;
  const std::string a = byteRange.substr(0, dash);
  const std::string b = byteRange.substr(dash + 1);
  // For 10 bytes, "bytes=4-" gives 4 to 9, "bytes=-3" gives 7 to 9, and "bytes=2-50" is cut to 2
  // to 9. The last position is inclusive.
  long long first = 0;
  long long last = size - 1;
  try {
    if (a.empty()) {
      if (b.empty()) return r;
      // A suffix longer than the content starts at 0 and so covers all of it.
      first = std::max(0LL, size - std::stoll(b));
    } else {
      first = std::stoll(a);
      if (!b.empty()) last = std::min(size - 1, std::stoll(b));
    }
  } catch (...) {
    return r;  // an unreadable range is ignored, as HTTP allows
  }
  // Empty content ends here for every range that was read, because first is never below a size of
  // 0. "bytes=-0" ends here too, with first equal to size.
  if (first >= size || first > last || first < 0) {
    Reply refused = DownloadRefusal(kHttpRangeNotSatisfiable, kCodeBadRequest, "range not satisfiable");
    refused.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return refused;
  }
  r.status = kHttpPartial;
  // The shared whole body must go, since this answer carries a slice of its own in body.
  r.sharedBody.reset();
  r.headers.emplace_back("Content-Range",
                         "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
  // Both ends are inclusive, hence the plus one: 2 to 9 is 8 bytes.
  r.body = bytes.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last - first + 1));
  return r;
}

// A path segment as the client encoded it; "+" stays a plus sign there.
std::string PercentDecoded(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape needs two hex digits after it: "%2F" becomes "/", while a cut "%2" or a "%zz" is
    // copied as it stands.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Corrupted(const std::string& md5) {
  std::string wrong = md5.empty() ? std::string(32, '0') : md5;
  // Swapping the first digit between '0' and '1' guarantees a different digest of the same length;
  // an empty one is padded to 32 digits first.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  return wrong;
}

}  // namespace

Reply FileService::Handle(const Request& request, bool wrongMd5) {
  const std::string& path = request.path;
  // HEAD takes the same way as GET and gets the same reply here, body included.
  const bool read = request.method == "GET" || request.method == "HEAD";
  if (path == paths::kDownload && read) return Download(request, wrongMd5);
  if (path.compare(0, std::string(paths::kThumbPrefix).size(), paths::kThumbPrefix) == 0 && read)
    return Thumb(request, wrongMd5);
  if (request.method == "PUT" || request.method == "POST") {
    if (path == paths::kUpload) return Upload(request);
    if (path == paths::kRangeUpload) return RangeUpload(request);
    if (path == paths::kThumbUpload) return ThumbUpload(request);
  }
  return Reply::Json(kHttpMethodNotAllowed, WriteJson(Envelope(kCodeNotFound, "no such path", Json::Value())));
}

FileRecord* FileService::UploadTarget(const Request& request, Reply& reply) {
  const std::string openId = request.Header("x-yun-openid");
  // The token must fit both the account named in the header and the upload right. An empty account
  // is refused whatever the check says.
  TokenCheck check = m_state.tokens.Check(request.Header("x-yun-ststoken"), openId, TokenTable::MaskOf(kTokenUpload));
  if (openId.empty() || check != TokenCheck::Ok) {
    reply = EnvelopeReply(kCodeStsTokenInvalid, check == TokenCheck::Expired ? "stsToken expired" : "stsToken invalid");
    return nullptr;
  }
  FileRecord* f = m_state.files.Find(request.Header("x-yun-metaid"));
  // A file of another account is answered exactly like an unknown one.
  if (!f || f->openId != openId) {
    reply = EnvelopeReply(kCodeNoSuchFile, "no such metaId");
    return nullptr;
  }
  return f;
}

Reply FileService::Upload(const Request& request) {
  Reply reply;
  FileRecord* f = UploadTarget(request, reply);
  if (!f) return reply;
  // Repeating an upload of a finished file succeeds without reading the new body: neither content
  // nor version changes, so a client may resend after a lost answer.
  if (f->state == FileState::Complete) return UploadOk(f->version);
  // Two lengths are compared in turn: the header's, if sent, against the body, and after the
  // digest check the body against the size the record announced. Nothing is stored until all the
  // checks pass.
  if (request.HasHeader("x-yun-length") && request.Header("x-yun-length") != std::to_string(request.body.size()))
    return EnvelopeReply(kCodeLengthMismatch, "x-yun-length differs from the body");
  const std::string md5 = Md5Hex(request.body);
  if (md5 != Lower(request.Header("x-yun-checksum"))) return EnvelopeReply(kCodeDigestMismatch, "checksum mismatch");
  if (static_cast<int64_t>(request.body.size()) != f->fileSize)
    return EnvelopeReply(kCodeLengthMismatch, "length differs from the announced size");
  FileStore::StoreContent(*f, request.body, m_state.keptBytesLimit);
  // The content is already stored at this point, but the version stays and Download refuses the
  // file while it waits in AwaitingConfirm.
  if (m_state.confirmNeeded) {
    f->state = FileState::AwaitingConfirm;
    return EnvelopeReply(kCodeAwaitConfirm, "upload waits for confirmation");
  }
  f->state = FileState::Complete;
  ++f->version;
  return UploadOk(f->version);
}

Reply FileService::RangeUpload(const Request& request) {
  Reply reply;
  FileRecord* f = UploadTarget(request, reply);
  if (!f) return reply;
  int index = -1;
  long long length = -1;
  try {
    index = std::stoi(request.Header("x-yun-partidx"));
    length = std::stoll(request.Header("x-yun-length"));
  } catch (...) {
    return EnvelopeReply(kCodeBadRequest, "x-yun-partidx and x-yun-length required");
  }
  // Rounds up so that a shorter last part counts: 10 bytes in parts of 4 give (10 + 3) / 4 = 3,
  // hence indexes 0 to 2. A part size of 0 gives no parts, and every index is refused.
  const int64_t count = f->partSize > 0 ? (f->fileSize + f->partSize - 1) / f->partSize : 0;
  if (!f->asParts || index < 0 || index >= count) return EnvelopeReply(kCodeBadRequest, "part index out of range");
  if (length != static_cast<long long>(request.body.size()))
    return EnvelopeReply(kCodeLengthMismatch, "x-yun-length differs from the body");
  const std::string md5 = Md5Hex(request.body);
  if (md5 != Lower(request.Header("x-yun-checksum"))) return EnvelopeReply(kCodeDigestMismatch, "checksum mismatch");
  // Sending an index again overwrites the earlier part. State and version stay untouched, so
  // arriving parts do not make the file complete by themselves.
  FilePart& part = f->parts[index];
  part.md5 = md5;
  // Parts of a file too large to keep are checked and then kept as digests only.
  part.bytes = f->fileSize <= m_state.keptBytesLimit ? request.body : std::string();
  part.size = length;
  return UploadOk(f->version);
}

Reply FileService::ThumbUpload(const Request& request) {
  Reply reply;
  FileRecord* f = UploadTarget(request, reply);
  if (!f) return reply;
  const std::string sum = Lower(request.Header("x-yun-checksum"));
  // The checksum is optional for thumbnails, unlike for whole files and parts; when sent it must
  // match.
  if (!sum.empty() && sum != Md5Hex(request.body)) return EnvelopeReply(kCodeDigestMismatch, "checksum mismatch");
  f->hasThumb = true;
  f->thumb = request.body;
  return UploadOk(f->version);
}

Reply FileService::Download(const Request& request, bool wrongMd5) {
  const std::string openId = QueryValue(request.query, "openid");
  TokenCheck check = CheckQueryToken(m_state.tokens, request.query, openId, kTokenDownload);
  if (openId.empty() || check != TokenCheck::Ok) return TokenRefusal(check);
  const FileRecord* f = m_state.files.Find(QueryValue(request.query, "metaId"));
  if (!f || f->openId != openId || f->state != FileState::Complete)
    return DownloadRefusal(kHttpNotFound, kCodeNoSuchFile, "no such file");
  // The file is complete but was larger than the kept limit, so its digest and size are known and
  // its bytes are not.
  if (!f->bytesKept) return DownloadRefusal(kHttpGone, kCodeContentNotKept, "content not kept");
  // Replacing the snapshot does not disturb answers still going out, because each holds its own
  // share of the old one.
  if (!f->served || f->servedMd5 != f->md5 || f->served->size() != f->bytes.size()) {
    f->served = std::make_shared<const std::string>(f->bytes);
    f->servedMd5 = f->md5;
  }
  return ServeBytes(request, f->bytes, wrongMd5 ? Corrupted(f->md5) : f->md5, f->served);
}

Reply FileService::Thumb(const Request& request, bool wrongMd5) {
  const std::string rest = request.path.substr(std::string(paths::kThumbPrefix).size());
  const std::size_t slash = rest.find('/');
  // The path is split before decoding, so an encoded "/" inside the identifier does not end it.
  // Without a slash the rest is all identifier and the style stays empty.
  const std::string metaId = PercentDecoded(rest.substr(0, slash));
  const std::string style = slash == std::string::npos ? std::string() : PercentDecoded(rest.substr(slash + 1));
  const FileRecord* f = m_state.files.Find(metaId);
  if (!f) return DownloadRefusal(kHttpNotFound, kCodeNoSuchFile, "no such file");
  // The thumbnail URL names no account: the upload token must be one of the file's owner.
  TokenCheck check = CheckQueryToken(m_state.tokens, request.query, f->openId, kTokenUpload);
  if (check != TokenCheck::Ok) return TokenRefusal(check);
  // A style must be named, but it does not select anything: each one gets the same stored
  // thumbnail. One that decodes to text with a "/" is refused.
  if (style.empty() || style.find('/') != std::string::npos || !f->hasThumb)
    return DownloadRefusal(kHttpNotFound, kCodeNoSuchFile, "no such thumbnail");
  // The record holds no thumbnail digest, so it is computed for each request.
  const std::string md5 = Md5Hex(f->thumb);
  return ServeBytes(request, f->thumb, wrongMd5 ? Corrupted(md5) : md5);
}

}  // namespace cloud
}  // namespace standin
