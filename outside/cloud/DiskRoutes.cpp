/*
 * Answers the metadata requests around an upload: handing out tokens, announcing a file,
 * confirming or dropping it, and describing it. Handle picks the method by path, and the methods
 * work on the shared CloudState, whose lock the caller must hold throughout. PreUpload creates the
 * file record whose metaId the later calls name, and they reach it through OwnFile. A record can
 * become Complete in PreUpload itself, when the account already has the same content, or later
 * through ConfirmUpload or ConfirmRangeUpload.
 */
#include "outside/cloud/DiskRoutes.h"

#include "outside/cloud/CloudJson.h"
#include "outside/cloud/CloudPaths.h"

#include <Poco/DigestEngine.h>
#include <Poco/MD5Engine.h>

namespace standin {
namespace cloud {

namespace {

constexpr int kMetaTypeImage = 1;
constexpr int kMetaTypeVideo = 2;
constexpr int kThumbEdge = 270;
constexpr double kThumbQuality = 0.8;
constexpr int kRangeStatusComplete = 200;
constexpr int kRangeStatusIncomplete = 400;
constexpr int kDefaultChecksumVersion = 1;


// For " ab " the first non-blank is at 1 and the last at 2, so two characters are kept. All-blank
// text returns early, as there is no position to subtract from.
std::string Trim(const std::string& text) {
  const char* blanks = " \t\n\v\f\r";
  std::size_t a = text.find_first_not_of(blanks);
  if (a == std::string::npos) return std::string();
  return text.substr(a, text.find_last_not_of(blanks) - a + 1);
}

// An empty file announced for parts has none: its confirmation carries no part digest.
int64_t PartCount(int64_t fileSize, int64_t partSize) {
  if (partSize <= 0) return 1;
  if (fileSize <= 0) return 0;
  // Rounds up so that a short last part counts: with parts of 1 MiB, 4 MiB gives 4 and 4 MiB plus
  // one byte gives 5.
  return (fileSize + partSize - 1) / partSize;
}

}  // namespace

// A path added here needs its own branch in Handle, or it is answered with kCodeNotFound.
const std::vector<std::string>& DiskRoutes::Paths() {
  static const std::vector<std::string> all = {paths::kStsToken, paths::kDeferStsToken, paths::kPreUpload,
                                               paths::kConfirmUpload, paths::kConfirmRangeUpload,
                                               paths::kAbortUpload, paths::kFileInfo};
  return all;
}

Json::Value DiskRoutes::Handle(const std::string& path, const std::string& rawBody, Account& account) {
  // Must come before the JSON check below, which would refuse the form text this path accepts.
  if (path == paths::kDeferStsToken) return DeferStsToken(rawBody, account);
  Json::Value body;
  if (!ParseJson(rawBody, body) || !body.isObject())
    return Envelope(kCodeBadRequest, "body is not a JSON object", Json::Value());
  if (path == paths::kStsToken) return StsToken(body, account);
  if (path == paths::kPreUpload) return PreUpload(body, account);
  if (path == paths::kConfirmUpload) return ConfirmUpload(body, account);
  if (path == paths::kConfirmRangeUpload) return ConfirmRangeUpload(body, account);
  if (path == paths::kAbortUpload) return AbortUpload(body, account);
  if (path == paths::kFileInfo) return FileInfo(body, account);
  return Envelope(kCodeNotFound, "no such path", Json::Value());
}

Json::Value DiskRoutes::StsToken(const Json::Value& body, Account& account) {
  // A tokenType that is absent or not an integer reads as 0 and then goes through the same check
  // as a sent one.
  const int kind = body.isMember("tokenType") && body["tokenType"].isInt() ? body["tokenType"].asInt() : 0;
  if (kind != kTokenUpload && kind != kTokenDownload)
    return Envelope(kCodeBadRequest, "unknown tokenType", Json::Value());
  Json::Value data(Json::objectValue);
  data["stsToken"] = m_state.tokens.Issue(account.openId, kind, m_state.tokenLifetimeMs);
  data["stsDuration"] = static_cast<Json::Int64>(m_state.tokenLifetimeMs);
  data["stsRemaining"] = static_cast<Json::Int64>(m_state.tokenLifetimeMs);
  return Ok(data);
}

Json::Value DiskRoutes::DeferStsToken(const std::string& rawBody, Account& account) {
  // The client sends "stsToken = <token> " as a form body; a JSON object is read as well.
  std::string token;
  Json::Value json;
  if (ParseJson(rawBody, json) && json.isObject()) {
    token = TextOf(json, "stsToken");
  } else {
    // Everything after the first "=" behind the key is the token, so "stsToken = abc " gives "abc"
    // and an "=" within the token survives.
    std::size_t key = rawBody.find("stsToken");
    std::size_t eq = key == std::string::npos ? std::string::npos : rawBody.find('=', key);
    if (eq != std::string::npos) token = Trim(rawBody.substr(eq + 1));
  }
  // An empty request body parses as an empty object, so it arrives here with an empty token and is
  // refused.
  if (token.empty() || !m_state.tokens.Defer(token, account.openId, m_state.tokenLifetimeMs))
    return Envelope(kCodeStsTokenInvalid, "stsToken invalid", Json::Value());
  // The type needs its namespace here, because inside this class the plain name StsToken finds the
  // method. The lookup relies on Defer having just accepted the token.
  const cloud::StsToken* t = m_state.tokens.Find(token);
  Json::Value data(Json::objectValue);
  data["operation"] = "defer";
  data["userId"] = account.openId;
  data["token"] = token;
  data["expireTime"] = static_cast<Json::Int64>(t->expiresMs);
  data["duration"] = static_cast<Json::Int64>(t->durationMs);
  data["remaining"] = static_cast<Json::Int64>(t->durationMs);
  return Ok(data);
}

Json::Value DiskRoutes::PreUpload(const Json::Value& body, Account& account) {
  const std::string name = TextOf(body, "name");
  // The fallback of -1 lets a missing or non-numeric size be refused below, while a size of 0 is a
  // valid empty file.
  const int64_t fileSize = Int64Of(body, "fileSize", -1);
  const std::string checkSum = Lower(TextOf(body, "checkSum"));
  if (name.empty() || fileSize < 0) return Envelope(kCodeBadRequest, "name and fileSize required", Json::Value());
  const int64_t used = m_state.files.UsedSpace(account.openId);
  // Compares with the space left instead of adding fileSize to used, which could overflow for a
  // huge announced size. A file that fills the space exactly is accepted, and content the account
  // already holds has to fit as well.
  if (fileSize > account.totalSpace - used) return Envelope(kCodeCloudFull, "cloud space is full", Json::Value());

  // A match needs the same account, digest and size; the digest was lowered above, so the client
  // may send either case.
  const FileRecord* same = m_state.files.FindComplete(account.openId, checkSum, fileSize);
  // Copied before Create: a new record may move nothing, but keep the source's fields apart.
  const bool instant = same != nullptr;
  std::string sameBytes;
  bool sameKept = false;
  std::string sameMd5;
  if (instant) {
    sameBytes = same->bytes;
    sameKept = same->bytesKept;
    sameMd5 = same->md5;
  }
  FileRecord& record = m_state.files.Create(account.openId);
  record.announced = body;
  record.name = name;
  record.fileSize = fileSize;
  record.checkSum = checkSum;
  // Only a size above the threshold is split. With the defaults, 4 MiB goes up whole, while one
  // byte more is announced as parts of 1 MiB. An instant file has nothing to send, so it is never
  // split.
  record.asParts = !instant && fileSize > m_state.partThreshold;
  record.partSize = record.asParts ? m_state.partSize : 0;
  if (instant) {
    // The account already holds these bytes: no upload needed.
    record.state = FileState::Complete;
    record.bytes = sameBytes;
    record.bytesKept = sameKept;
    record.md5 = sameMd5;
    record.storedSize = fileSize;
    record.version = 1;
  }
  const int metaType = body.isMember("metaType") && body["metaType"].isInt() ? body["metaType"].asInt() : 0;
  Json::Value data(Json::objectValue);
  data["metaId"] = record.metaId;
  data["needUpload"] = !instant;
  data["needAsPart"] = record.asParts;
  data["uploadUrl"] = m_state.fileServiceUrl;
  data["name"] = name;
  data["status"] = 0;
  data["partSize"] = static_cast<Json::Int64>(record.partSize);
  // Uses the space measured before this record was created, so the announced file is not yet
  // subtracted.
  data["remainSpace"] = static_cast<Json::Int64>(account.totalSpace - used);
  data["totalSpace"] = static_cast<Json::Int64>(account.totalSpace);
  data["absolutePath"] = "/" + name;
  data["metaType"] = metaType;
  // A thumbnail is asked for only when the client really has to upload an image or a video.
  if (!instant && (metaType == kMetaTypeImage || metaType == kMetaTypeVideo)) {
    Json::Value thumb(Json::objectValue);
    thumb["shouldCreate"] = true;
    thumb["width"] = kThumbEdge;
    thumb["height"] = kThumbEdge;
    thumb["quality"] = kThumbQuality;
    data["thumbnail"] = thumb;
  }
  return Ok(data);
}

// Returns null both for an unknown metaId and for a file of another account, so callers answer the
// two cases alike. The pointer refers to the stored record, and changes through it are kept.
FileRecord* DiskRoutes::OwnFile(const Json::Value& body, Account& account) {
  FileRecord* f = m_state.files.Find(Trim(TextOf(body, "metaId")));
  return f && f->openId == account.openId ? f : nullptr;
}

Json::Value DiskRoutes::ConfirmUpload(const Json::Value& body, Account& account) {
  FileRecord* f = OwnFile(body, account);
  if (!f) return Envelope(kCodeNoSuchFile, "no such file", Json::Value());
  // Only the step from AwaitingConfirm raises the version. Repeating the confirmation of a
  // Complete file succeeds and reports the same version, so a client may send it again after
  // losing the reply.
  if (f->state == FileState::AwaitingConfirm) {
    f->state = FileState::Complete;
    ++f->version;
  } else if (f->state != FileState::Complete) {
    return Envelope(kCodeNothingToConfirm, "nothing to confirm", Json::Value());
  }
  Json::Value data(Json::objectValue);
  data["version"] = static_cast<Json::Int64>(f->version);
  data["resetPart"] = false;
  data["reset"] = false;
  return Ok(data);
}

// Once the file is found, a failed check still gives a success envelope: the refusal is in
// "status" and "reason". The record is changed only after all checks have passed, so the client
// can confirm again after a refusal.
Json::Value DiskRoutes::ConfirmRangeUpload(const Json::Value& body, Account& account) {
  FileRecord* f = OwnFile(body, account);
  if (!f) return Envelope(kCodeNoSuchFile, "no such file", Json::Value());
  Json::Value data(Json::objectValue);
  data["reset"] = false;
  data["status"] = kRangeStatusIncomplete;
  if (f->state == FileState::Complete) {
    data["status"] = kRangeStatusComplete;
    return Ok(data);
  }
  // The client leaves out an empty list.
  const Json::Value list = body.isMember("checkSumList") ? body["checkSumList"] : Json::Value(Json::arrayValue);
  const int64_t count = PartCount(f->fileSize, f->partSize);
  // The count follows from the announced size, so a list that is too short or too long is refused
  // before its digests are compared.
  if (!f->asParts || !list.isArray() || static_cast<int64_t>(list.size()) != count) {
    data["reason"] = "part list does not match the file";
    return Ok(data);
  }
  // A file small enough to keep is checked against its whole digest; a larger one only part by
  // part, since its parts were kept as digests.
  const bool kept = f->fileSize <= m_state.keptBytesLimit;
  Poco::MD5Engine whole;
  int64_t total = 0;
  for (int64_t i = 0; i < count; ++i) {
    // Parts are numbered from 0, and list entry i must match the stored digest of part i. Walking
    // them in this order also feeds the whole digest in file order.
    auto p = f->parts.find(static_cast<int>(i));
    if (p == f->parts.end() || !list[static_cast<Json::ArrayIndex>(i)].isString() ||
        Lower(list[static_cast<Json::ArrayIndex>(i)].asString()) != p->second.md5) {
      data["reason"] = "part " + std::to_string(i) + " missing or different";
      return Ok(data);
    }
    if (kept) whole.update(p->second.bytes.data(), static_cast<unsigned>(p->second.bytes.size()));
    total += p->second.size;
  }
  // The digest sent now takes precedence over the one announced in PreUpload, which serves as the
  // fallback.
  const std::string fileCheckSum = Lower(TextOf(body, "fileCheckSum", f->checkSum));
  const std::string md5 = kept ? Poco::DigestEngine::digestToHex(whole.digest()) : fileCheckSum;
  // For a file that is not kept, md5 was set to fileCheckSum, so the size total is what decides
  // here. Five parts, four of 1 MiB and one of a single byte, must add up to 4194305.
  if (total != f->fileSize || md5 != fileCheckSum) {
    data["reason"] = "parts do not make the announced file";
    return Ok(data);
  }
  std::string bytes;
  // The bytes have to be joined before parts is cleared below, since the parts hold them until
  // then.
  if (kept)
    for (const auto& p : f->parts) bytes += p.second.bytes;
  f->md5 = md5;
  f->storedSize = total;
  f->bytesKept = kept;
  f->bytes = bytes;
  f->parts.clear();
  f->state = FileState::Complete;
  ++f->version;
  data["status"] = kRangeStatusComplete;
  return Ok(data);
}

Json::Value DiskRoutes::AbortUpload(const Json::Value& body, Account& account) {
  FileRecord* f = OwnFile(body, account);
  if (!f) return Envelope(kCodeNoSuchFile, "no such file", Json::Value());
  // A finished file stays: only unfinished uploads are dropped.
  if (f->state != FileState::Complete) m_state.files.Erase(f->metaId);
  // The reply is a success with null data whether the record was dropped or kept.
  return Ok(Json::Value());
}

Json::Value DiskRoutes::FileInfo(const Json::Value& body, Account& account) {
  FileRecord* f = OwnFile(body, account);
  if (!f) return Envelope(kCodeNoSuchFile, "no such file", Json::Value());
  const Json::Value& a = f->announced;
  Json::Value info(Json::objectValue);
  info["name"] = f->name;
  info["checkSum"] = f->checkSum;
  int version = kDefaultChecksumVersion;
  // std::stoi throws on text that is not a number or does not fit an int; version then keeps its
  // default.
  try {
    version = std::stoi(TextOf(a, "checkSumVersion", std::to_string(kDefaultChecksumVersion)));
  } catch (...) {
  }
  info["checkSumVersion"] = version;
  info["fileSize"] = static_cast<Json::Int64>(f->fileSize);
  info["domain"] = m_state.fileServiceUrl;
  info["clientCreateTime"] = static_cast<Json::Int64>(Int64Of(a, "clientCreateTime", 0));
  // These come from the body sent to PreUpload; a value that is absent or not an integer is
  // reported as 0.
  for (const char* key : {"metaType", "width", "height", "rotate", "duration"})
    info[key] = a.isMember(key) && a[key].isInt() ? a[key].asInt() : 0;
  info["mimeType"] = TextOf(a, "mimeType");
  Json::Value data(Json::objectValue);
  data["metaInfo"] = info;
  // A file not announced for parts counts as one part, also when it is empty.
  data["partCount"] = static_cast<Json::Int64>(f->asParts ? PartCount(f->fileSize, f->partSize) : 1);
  return Ok(data);
}

}  // namespace cloud
}  // namespace standin
