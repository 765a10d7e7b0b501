/*
 * Runs a simulated album cloud over HTTP, either on its own server or on routes mounted on a
 * host's server. A request enters Dispatch, which takes a scripted fault if one is set and
 * otherwise, or when the fault leaves the reply open, lets Run answer from the model. Run hands
 * storage paths to AlbumStorage and signed-in JSON calls to AlbumApi. The public methods seed,
 * tune and read the same model directly, under the same model.lock. Faults have a separate lock,
 * which is released before model.lock is taken.
 */
#include "outside/cloud/album/AlbumCloud.h"

#include "outside/cloud/AccountTable.h"
#include "outside/cloud/CloudJson.h"
#include "outside/cloud/CommitTriggers.h"
#include "outside/cloud/SeedLoader.h"
#include "outside/cloud/album/AlbumApi.h"
#include "outside/cloud/album/AlbumModel.h"
#include "outside/cloud/album/AlbumStorage.h"

#include <filesystem>
#include <fstream>
#include <mutex>

namespace standin {
namespace cloud {

namespace {

constexpr int kAlbumHttpOk = 200;
constexpr int kAlbumInternalError = 500;

// A text shorter than the prefix simply compares unequal: "/tal" against "/talbum/" gives false,
// and position 0 is valid even for an empty text.
bool AlbumPathStarts(const std::string& text, const char* prefix) {
  return text.compare(0, std::string(prefix).size(), prefix) == 0;
}

// Must accept the same prefixes that Register routes, because the constructor hands this test to
// the RecordedCloud base.
bool IsAlbumPath(const std::string& path) {
  return AlbumPathStarts(path, albumpaths::kApiPrefix) || AlbumPathStarts(path, albumpaths::kStoragePrefix);
}

}  // namespace

// Member order matters: api and storage hold references to model, so model is declared first and
// destroyed after them.
class AlbumCloud::Impl {
 public:
  AlbumModel model;
  AlbumApi api{model};
  AlbumStorage storage{model};
  StandinServer own;
  // Null until Register runs, which is why Port and BaseUrl test it. Run can use it untested,
  // being reached only through a registered handler.
  StandinServer* server = nullptr;  // own, or the host's
  bool hosted = false;

  std::mutex extraLock;  // faults; never held while taking model.lock
  FaultTable faults;
  CommitTriggers triggers;
  RequestLog requestLog;

  void Register(StandinServer& target);
  Reply Dispatch(const Request& request);
  Reply Run(const Request& request, const CloudFault& fault);
  void Log(const Request& request, const Reply& reply);
};

// Sets server before adding the routes, since the first request already needs it for the base URL.
// The handler captures this Impl as a bare pointer, so a host's server must stop calling it before
// the AlbumCloud is destroyed.
void AlbumCloud::Impl::Register(StandinServer& target) {
  server = &target;
  Handler handler = [this](const Request& r) {
    try {
      return Dispatch(r);
    } catch (...) {
      // An exception becomes an HTTP 500 whose envelope carries 500 too. One thrown inside Run
      // leaves Dispatch early, so that request fires no trigger and is not logged.
      return Reply::Json(kAlbumInternalError, WriteJson(Envelope(kAlbumInternalError, "internal error", Json::Value())));
    }
  };
  target.RoutePrefix("*", albumpaths::kApiPrefix, handler);
  target.RoutePrefix("*", albumpaths::kStoragePrefix, handler);
}

// Holds model.lock for the whole request, which is what AlbumApi::Handle demands of its caller.
// Storage requests branch off before the login check and the JSON parsing, so AlbumStorage
// receives the request with headers and body as they came.
Reply AlbumCloud::Impl::Run(const Request& request, const CloudFault& fault) {
  std::lock_guard<std::mutex> guard(model.lock);
  // Refreshed on each request because the address depends on the server in use, which Mount can
  // change.
  model.baseUrl = server->BaseUrl();
  if (AlbumPathStarts(request.path, albumpaths::kStoragePrefix)) return storage.Handle(request, fault);
  // The client reads the codes of 200 replies only, so refusals travel in the envelope.
  if (!model.logins->SignsIn(request.Header("openId"), request.Header("token")))
    return Reply::Json(kAlbumHttpOk, WriteJson(Envelope(model.loginRefusalCode, "token invalid", Json::Value())));
  AlbumAccount* account = model.Account(request.Header("openId"));
  Json::Value body;
  // A missing account and an unparsable body get the same refusal, with HTTP status 200 and
  // kCodeBadRequest in the envelope.
  if (!account || !ParseJson(request.body, body))
    return Reply::Json(kAlbumHttpOk, WriteJson(Envelope(kCodeBadRequest, "body is not JSON", Json::Value())));
  return Reply::Json(kAlbumHttpOk, WriteJson(api.Handle(request.path, body, *account, fault)));
}

// A fault with a transport status, or one that replaces the envelope, answers without calling Run,
// so the request leaves the model unchanged. For example, status 503 without a replacement
// envelope gives HTTP 503 with envelope code 503 and "scripted status". Any other fault is passed
// into Run, and ApplyFault then works on the finished reply in all three cases.
Reply AlbumCloud::Impl::Dispatch(const Request& request) {
  CloudFault fault;
  bool faulted = false;
  {
    // The inner block frees extraLock before Run takes model.lock, keeping to the lock order
    // stated at the field.
    std::lock_guard<std::mutex> guard(extraLock);
    faulted = faults.Take(request.path, fault);
  }
  // Clears whatever Take may have left in the fault, so an unfaulted request runs with defaults.
  if (!faulted) fault = CloudFault();
  Reply reply;
  if (faulted && fault.transport.status != 0) {
    const Json::Value envelope = fault.replaceEnvelope
                                     ? Envelope(fault.envelopeCode, fault.envelopeMsg, fault.envelopeData)
                                     : Envelope(fault.transport.status, "scripted status", Json::Value());
    reply = Reply::Json(fault.transport.status, WriteJson(envelope));
  } else if (faulted && fault.replaceEnvelope) {
    reply = Reply::Json(kAlbumHttpOk, WriteJson(Envelope(fault.envelopeCode, fault.envelopeMsg, fault.envelopeData)));
  } else {
    reply = Run(request, fault);
  }
  if (faulted) ApplyFault(reply, fault);
  // Must run with no lock held: the actions added by CommitAfter take model.lock, and locking a
  // std::mutex twice on one thread is undefined. The reply is already built, so a change made here
  // can show only in later replies. Scripted refusals fire triggers as well.
  triggers.Fire(request.path);
  Log(request, reply);
  return reply;
}

void AlbumCloud::Impl::Log(const Request& request, const Reply& reply) {
  if (!requestLog.Wanted()) return;
  // Headers are never logged: the login token and the STS token travel in them.
  std::string line = request.method + " " + request.path;
  if (!request.query.empty()) line += "?" + MaskedQuery(request.query);
  if (!request.Header("openId").empty()) line += " openId=" + request.Header("openId");
  // Only the body's size is written, not its content. A line reads like "POST
  // /talbum/api/suite/pc/meta/update.do openId=u1 body=20B -> 200", followed by the reply's code
  // header if there is one.
  line += " body=" + std::to_string(request.body.size()) + "B -> " + std::to_string(reply.status);
  for (const auto& h : reply.headers)
    if (Lower(h.first) == "code") line += " code=" + h.second;
  requestLog.Write(line);
}

// ---------------------------------------------------------------------------------------------

AlbumCloud::AlbumCloud(const std::string& spoolParent) : RecordedCloud(IsAlbumPath), m_impl(new Impl) {
  m_impl->model.spoolParent = spoolParent;
  RecordSpansOf(m_impl->own);
}

// Stops its own server before deleting the spool directory that requests read from. The error_code
// overload keeps a failed deletion from throwing out of the destructor.
AlbumCloud::~AlbumCloud() {
  Stop();
  if (!m_impl->model.spoolDir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_impl->model.spoolDir, ignored);
  }
}

// Refuses once mounted, as the host then runs the server. Routes are registered only the first
// time, so Start, Stop, Start does not add them twice.
bool AlbumCloud::Start(unsigned short port) {
  if (m_impl->hosted) return false;
  if (!m_impl->server) m_impl->Register(m_impl->own);
  return m_impl->own.Start(port);
}

void AlbumCloud::Stop() {
  if (!m_impl->hosted) m_impl->own.Stop();
}

// The given table must not be null, since it is dereferenced. Sign-ins are copied into it before
// it replaces the model's own table, or those seeded earlier would be lost.
void AlbumCloud::Mount(StandinServer& server, std::shared_ptr<AccountTable> logins) {
  m_impl->hosted = true;
  m_impl->Register(server);
  std::lock_guard<std::mutex> guard(m_impl->model.lock);
  // Accounts seeded before keep their sign-ins.
  m_impl->model.logins->CopyMissingTo(*logins);
  m_impl->model.logins = std::move(logins);
}

unsigned short AlbumCloud::Port() const { return m_impl->server ? m_impl->server->Port() : 0; }
std::string AlbumCloud::BaseUrl() const { return m_impl->server ? m_impl->server->BaseUrl() : std::string(); }
// Before Start or Mount the base is empty, so this yields just "/astore".
std::string AlbumCloud::StorageUrl() const { return BaseUrl() + "/astore"; }

void AlbumCloud::AddAccount(const std::string& openId, const std::string& token, int64_t totalSpace) {
  std::lock_guard<std::mutex> guard(m_impl->model.lock);
  m_impl->model.logins->Add(openId, token);
  AlbumAccount* a = m_impl->model.Account(openId);
  // A negative totalSpace leaves the account's present value alone, while 0 is stored as a real
  // limit.
  if (a && totalSpace >= 0) a->totalSpace = totalSpace;
}

// Works in three stages: check the account and reserve a spool file under the lock, write and
// measure the content without it, then lock again to insert. Content comes from "path", else
// "size", else "text". Returns the item's id, or an empty string with the reason in error, which
// may be null.
std::string AlbumCloud::SeedItem(const std::string& openId, const Json::Value& seed, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error) *error = why;
    return std::string();
  };
  if (!seed.isObject()) return fail("an item must be an object");
  AlbumItem item;
  item.meta = seed;
  std::string spool;
  {
    std::lock_guard<std::mutex> guard(m_impl->model.lock);
    if (!m_impl->model.Account(openId)) return fail("unknown account " + openId);
    if (!seed.isMember("path")) spool = m_impl->model.NewSpoolFile();
  }
  // Content is written outside the lock: a large seed must not hold up the requests.
  if (seed.isMember("path")) {
    item.file = TextOf(seed, "path");
    item.ownFile = false;
  } else if (seed.isMember("size")) {
    // The default of -1 sends an unusable value into the refusal below; a size of 0 passes and
    // asks for empty content.
    const int64_t size = Int64Of(seed, "size", -1);
    if (size < 0) return fail("\"size\" must be a count of bytes");
    if (!WriteSeededContent(spool, size, static_cast<uint64_t>(Int64Of(seed, "contentSeed", 0))))
      return fail("spool file not writable");
    item.file = spool;
  } else {
    std::ofstream out(spool, std::ios::binary | std::ios::trunc);
    out << TextOf(seed, "text");
    if (!out) return fail("spool file not writable");
    item.file = spool;
  }
  // A thumbnail of its own, served in place of the made-up one.
  if (seed.isMember("thumbText")) item.thumb = TextOf(seed, "thumbText");
  // Opening at the end makes tellg return the length, so the text "hello" gives 5. Size and MD5
  // are thus taken from the file itself, whatever the seed claims. The writing stream above has
  // left its scope by now, so its data is flushed.
  std::ifstream probe(item.file, std::ios::binary | std::ios::ate);
  if (!probe) return fail("item file not readable: " + item.file);
  item.size = static_cast<int64_t>(probe.tellg());
  item.md5 = FileMd5(item.file);
  std::string metaId = TextOf(seed, "metaId");
  if (metaId.empty()) metaId = RandomHex(32);
  item.meta["metaId"] = metaId;
  std::lock_guard<std::mutex> guard(m_impl->model.lock);
  // Looked up afresh because the lock was released in between, so the earlier check no longer
  // proves anything.
  AlbumAccount* a = m_impl->model.Account(openId);
  if (!a) return fail("unknown account " + openId);
  m_impl->model.PutItem(*a, std::move(item));
  return metaId;
}

std::string AlbumCloud::SeedAlbum(const std::string& openId, const Json::Value& album) {
  std::lock_guard<std::mutex> guard(m_impl->model.lock);
  AlbumAccount* a = m_impl->model.Account(openId);
  if (!a || !album.isObject()) return std::string();
  return m_impl->model.NewAlbum(*a, album)["folderId"].asString();
}

// Takes no lock here: the seeding methods of this class lock the model themselves, and the mutex
// is not recursive.
bool AlbumCloud::LoadSeed(const Json::Value& seed, std::string* error) {
  return SeedLoader(nullptr, this).Load(seed, error);
}

// Sends an edit through the same AlbumApi::Handle as a client's request, but without login check,
// scripted faults, triggers or logging.
Json::Value AlbumCloud::Commit(const std::string& openId, const std::string& path, const Json::Value& body) {
  std::lock_guard<std::mutex> guard(m_impl->model.lock);
  AlbumAccount* a = m_impl->model.Account(openId);
  if (!a) return Envelope(m_impl->model.loginRefusalCode, "no such account", Json::Value());
  return m_impl->api.Handle(path, body, *a, CloudFault());
}

void AlbumCloud::CommitAfter(const std::string& triggerPath, int n, const std::string& openId, const std::string& path,
                             const Json::Value& body) {
  Impl* impl = m_impl.get();
  // Path and body are captured by value, so the caller may change them afterwards. The account is
  // looked up when the action runs; if it does not exist then, nothing happens, and the reply is
  // dropped.
  impl->triggers.Add(triggerPath, n, [impl, openId, path, body] {
    std::lock_guard<std::mutex> guard(impl->model.lock);
    if (AlbumAccount* a = impl->model.Account(openId)) impl->api.Handle(path, body, *a, CloudFault());
  });
}

void AlbumCloud::SetFault(const std::string& path, const CloudFault& fault, int times) {
  std::lock_guard<std::mutex> guard(m_impl->extraLock);
  m_impl->faults.Set(path, fault, times);
}

void AlbumCloud::ClearFaults() {
  std::lock_guard<std::mutex> guard(m_impl->extraLock);
  m_impl->faults.Clear();
}

// Runs the statement under model.lock so that no request sees it half done. Several assignments
// can be joined by semicolons, but a comma outside parentheses would split the macro argument.
#define OLMAR_ALBUM_KNOB(statement)                        \
  do {                                                     \
    std::lock_guard<std::mutex> guard(m_impl->model.lock); \
    statement;                                             \
  } while (0)

void AlbumCloud::SetLoginRefusalCode(int code) { OLMAR_ALBUM_KNOB(m_impl->model.loginRefusalCode = code); }
void AlbumCloud::SetPartSize(int64_t bytes) {
  // Zero or a negative count restores the default, so the model is not given a part size below 1
  // here.
  OLMAR_ALBUM_KNOB(m_impl->model.partSize = bytes > 0 ? bytes : kDefaultAlbumPartSize);
}
void AlbumCloud::SetThumbNeeded(bool on) { OLMAR_ALBUM_KNOB(m_impl->model.thumbNeeded = on); }
void AlbumCloud::SetStaleCheck(bool on) { OLMAR_ALBUM_KNOB(m_impl->model.staleCheck = on); }
void AlbumCloud::SetJobPolls(int polls, int64_t waitMs) {
  // Both values change under one lock, so a request cannot pair the new poll count with the old
  // wait.
  OLMAR_ALBUM_KNOB(m_impl->model.jobPolls = polls; m_impl->model.jobWaitMs = waitMs);
}
void AlbumCloud::SetStsLifetimeMs(int64_t ms) { OLMAR_ALBUM_KNOB(m_impl->model.stsLifetimeMs = ms); }
void AlbumCloud::ExpireStsTokens() { OLMAR_ALBUM_KNOB(m_impl->model.tokens.ExpireAll()); }
void AlbumCloud::SetServerTime(int64_t ms) { OLMAR_ALBUM_KNOB(m_impl->model.serverTimeMs = ms); }
void AlbumCloud::SetCleanCycle(int days) { OLMAR_ALBUM_KNOB(m_impl->model.cleanCycle = days); }
void AlbumCloud::SetQuota(const std::string& openId, int64_t totalSpace) {
  // An unknown account is ignored. Unlike AddAccount, this stores negative values as given.
  OLMAR_ALBUM_KNOB(if (AlbumAccount* a = m_impl->model.Account(openId)) a->totalSpace = totalSpace);
}

#undef OLMAR_ALBUM_KNOB

StandinServer* AlbumCloud::Server() const { return m_impl->server; }

Json::Value AlbumCloud::Item(const std::string& openId, const std::string& metaId) const {
  std::lock_guard<std::mutex> guard(m_impl->model.lock);
  AlbumAccount* a = m_impl->model.Account(openId);
  if (!a || !a->items.count(metaId)) return Json::Value();
  // Built with a default fault, so faults set for the feeds do not affect what is read here. An
  // unknown account or item gives a null value instead.
  return ItemOut(a->items.at(metaId), CloudFault(), m_impl->model.StorageUrl());
}

std::string AlbumCloud::ItemFile(const std::string& openId, const std::string& metaId) const {
  std::lock_guard<std::mutex> guard(m_impl->model.lock);
  AlbumAccount* a = m_impl->model.Account(openId);
  return a && a->items.count(metaId) ? a->items.at(metaId).file : std::string();
}

Json::Value AlbumCloud::Album(const std::string& openId, const std::string& folderId) const {
  std::lock_guard<std::mutex> guard(m_impl->model.lock);
  AlbumAccount* a = m_impl->model.Account(openId);
  if (!a || !a->albums.count(folderId)) return Json::Value();
  return AlbumOut(a->albums.at(folderId), CloudFault());
}

std::vector<std::string> AlbumCloud::ItemIds(const std::string& openId) const {
  std::lock_guard<std::mutex> guard(m_impl->model.lock);
  std::vector<std::string> out;
  if (AlbumAccount* a = m_impl->model.Account(openId))
    for (const auto& kv : a->items) out.push_back(kv.first);
  return out;
}

std::vector<std::string> AlbumCloud::AlbumIds(const std::string& openId) const {
  std::lock_guard<std::mutex> guard(m_impl->model.lock);
  std::vector<std::string> out;
  if (AlbumAccount* a = m_impl->model.Account(openId))
    for (const auto& kv : a->albums) out.push_back(kv.first);
  return out;
}

int64_t AlbumCloud::LastItemVersion(const std::string& openId) const {
  std::lock_guard<std::mutex> guard(m_impl->model.lock);
  AlbumAccount* a = m_impl->model.Account(openId);
  // Here and in the two getters below, -1 means that the account is unknown.
  return a ? a->itemLog.last : -1;
}

int64_t AlbumCloud::LastAlbumVersion(const std::string& openId) const {
  std::lock_guard<std::mutex> guard(m_impl->model.lock);
  AlbumAccount* a = m_impl->model.Account(openId);
  return a ? a->albumLog.last : -1;
}

int64_t AlbumCloud::Index(const std::string& openId) const {
  std::lock_guard<std::mutex> guard(m_impl->model.lock);
  AlbumAccount* a = m_impl->model.Account(openId);
  return a ? a->index : -1;
}

bool AlbumCloud::UploadOpen(const std::string& openId, const std::string& metaId) const {
  std::lock_guard<std::mutex> guard(m_impl->model.lock);
  AlbumAccount* a = m_impl->model.Account(openId);
  return a && a->uploads.count(metaId);
}

std::string AlbumCloud::SpoolDir() const {
  std::lock_guard<std::mutex> guard(m_impl->model.lock);
  return m_impl->model.spoolDir;
}

void AlbumCloud::SetRequestLog(std::function<void(const std::string&)> log) {
  m_impl->requestLog.Set(std::move(log));
}

}  // namespace cloud
}  // namespace standin
