#include "outside/cloud/StandinCloud.h"

#include "outside/cloud/BusinessRoutes.h"
#include "outside/cloud/CloudJson.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/CloudState.h"
#include "outside/cloud/CommitTriggers.h"
#include "outside/cloud/DiskRoutes.h"
#include "outside/cloud/DocumentRoutes.h"
#include "outside/cloud/FileService.h"
#include "outside/cloud/PollingRoutes.h"
#include "outside/cloud/SeedLoader.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/cloud/calendar/CalendarCloud.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace standin {
namespace cloud {

namespace {

constexpr int kHttpBadRequest = 400;

// A text shorter than the prefix compares unequal, so no length check is needed.
bool StartsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::string(prefix).size(), prefix) == 0;
}

}  // namespace

CloudRequest ToCloudRequest(const Request& r) {
  CloudRequest c;
  c.method = r.method;
  c.path = r.path;
  c.query = r.query;
  c.headers = r.headers;
  c.body = r.body;
  c.isJson = !r.body.empty() && ParseJson(r.body, c.json);
  // Drops whatever a failed parse left behind, so json is null whenever isJson is false.
  if (!c.isJson) c.json = Json::Value();
  return c;
}

namespace {

// Gives each span as [start, end] in nanoseconds of the steady clock, without its path: an answer
// from 2 ms to 5 ms becomes [2000000, 5000000]. The numbers serve for order and differences, not
// as dates.
Json::Value SpansJson(const std::vector<ServedSpan>& spans) {
  Json::Value out(Json::arrayValue);
  for (const auto& span : spans) {
    Json::Value pair(Json::arrayValue);
    pair.append(static_cast<Json::Int64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(span.start.time_since_epoch()).count()));
    pair.append(static_cast<Json::Int64>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(span.end.time_since_epoch()).count()));
    out.append(pair);
  }
  return out;
}

Json::Value RequestsJson(const std::vector<Request>& requests) {
  Json::Value out(Json::arrayValue);
  for (const auto& r : requests) {
    if (StartsWith(r.path, paths::kStandinPrefix)) continue;
    Json::Value item(Json::objectValue);
    item["method"] = r.method;
    item["path"] = r.path;
    item["query"] = r.query;
    // Pairs in an array keep the order and any repeated header names, which an object would lose.
    Json::Value headers(Json::arrayValue);
    for (const auto& h : r.headers) {
      Json::Value pair(Json::arrayValue);
      pair.append(h.first);
      pair.append(h.second);
      headers.append(pair);
    }
    item["headers"] = headers;
    item["body"] = r.body;
    out.append(item);
  }
  return out;
}

}  // namespace

std::string CloudRequest::Header(const std::string& name) const {
  // Names are compared without regard to case and the first match wins. A missing header and an
  // empty one both read as an empty string.
  const std::string want = Lower(name);
  for (const auto& h : headers)
    if (Lower(h.first) == want) return h.second;
  return std::string();
}

// The namespace must be spelled out: inside the class the plain name finds this member, which
// takes one argument.
std::string CloudRequest::QueryValue(const std::string& key) const { return cloud::QueryValue(query, key); }

// ---------------------------------------------------------------------------------------------

class StandinCloud::Impl {
 public:
  // Comes first because the services below are built with a reference to it; members are built in
  // this order and destroyed in reverse.
  CloudState state;
  BusinessRoutes business{state};
  DocumentRoutes documents{state};
  DiskRoutes disk{state};
  FileService files{state};
  PollingRoutes polling;
  StandinServer server;
  // Null until Host is called. The hosted clouds are not owned here.
  AlbumCloud* album = nullptr;  // hosted on this address
  CalendarCloud* calendar = nullptr;

  std::mutex extraLock;  // faults and the log hook; never held with state.lock taken after it
  FaultTable faults;
  CommitTriggers triggers;
  std::function<void(const std::string&)> log;
  // Held shared while the log hook runs, alone while it is replaced: a test's hook may capture
  // its own stack, which must not be used after the test took the hook back.
  std::shared_mutex logRun;
  std::mutex spanLock;
  std::vector<ServedSpan> spans;

  Reply Dispatch(const Request& request);
  Reply Run(const Request& request, bool wrongMd5);
};

// Picks the service for a request no fault has answered. Except for polling, the whole handling
// runs under state.lock, so one request at a time sees and changes the accounts.
Reply StandinCloud::Impl::Run(const Request& request, bool wrongMd5) {
  const bool isBusiness = StartsWith(request.path, paths::kBusinessPrefix);
  const bool meta = StartsWith(request.path, paths::kMetaPrefix);
  // Polling comes before the lock and the account check: it needs no login and does not use
  // CloudState.
  if (request.path == PollingRoutes::kPollingDetail) return polling.Handle(request);
  std::lock_guard<std::mutex> guard(state.lock);
  // What is under neither prefix belongs to the file service, which gets no account from here.
  // wrongMd5 has a meaning there alone, so the other services are not told of it.
  if (!isBusiness && !meta) return files.Handle(request, wrongMd5);
  // The account is named by "openId" and "token"; "userId" is never read.
  Account* account = state.SignedIn(request.Header("openId"), request.Header("token"));
  if (!account)
    return Reply::Json(kHttpUnauthorized, WriteJson(Envelope(kCodeTokenRejected, "token invalid", Json::Value())));
  // The disk routes get the raw body, so the JSON check below does not apply to them.
  if (meta) return Reply::Json(kHttpOk, WriteJson(disk.Handle(request.path, request.body, *account)));
  Json::Value body;
  // Comes after the account check, so a request with both a bad token and a bad body is answered
  // for its token.
  if (!ParseJson(request.body, body))
    return Reply::Json(kHttpBadRequest, WriteJson(Envelope(kCodeBadRequest, "body is not JSON", Json::Value())));
  // Document paths lie under the business prefix too, so they are picked out first; the business
  // routes get the rest, unknown paths included.
  if (DocumentRoutes::Serves(request.path))
    return Reply::Json(kHttpOk, WriteJson(documents.Handle(request.path, body, *account)));
  return Reply::Json(kHttpOk, WriteJson(business.Handle(request.path, body, *account)));
}

// Answers one request from start to end. The order matters: fault, reply, changes to the reply,
// triggers, log line. The locks taken directly here are released before Run or the triggers, which
// take state.lock.
Reply StandinCloud::Impl::Dispatch(const Request& request) {
  CloudFault fault;
  bool faulted = false;
  {
    std::lock_guard<std::mutex> guard(extraLock);
    // Copies the fault out, so extraLock need not be held while the request is handled.
    faulted = faults.Take(request.path, fault);
  }
  Reply reply;
  // A scripted status or envelope replaces the handling altogether: Run is not called, so the
  // request leaves the accounts unchanged.
  if (faulted && fault.transport.status != 0) {
    // With replaceEnvelope, the error status carries that envelope instead of its own.
    const Json::Value envelope = fault.replaceEnvelope
                                     ? Envelope(fault.envelopeCode, fault.envelopeMsg, fault.envelopeData)
                                     : Envelope(fault.transport.status, "scripted status", Json::Value());
    reply = Reply::Json(fault.transport.status, WriteJson(envelope));
  } else if (faulted && fault.replaceEnvelope) {
    reply = Reply::Json(kHttpOk, WriteJson(Envelope(fault.envelopeCode, fault.envelopeMsg, fault.envelopeData)));
  } else {
    reply = Run(request, faulted && fault.wrongMd5);
  }
  // Also follows a normal Run, for faults that alter a reply instead of replacing it.
  if (faulted) ApplyFault(reply, fault);
  // Must come after Run has released state.lock, because an action added by CommitAfter takes that
  // lock itself. Requests answered by a fault reach this call too.
  triggers.Fire(request.path);

  // Taken before extraLock, in the same order as in SetRequestLog.
  std::shared_lock<std::shared_mutex> running(logRun);
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> guard(extraLock);
    hook = log;
  }
  if (hook) {
    // The body appears by its size alone. A POST to /p from u1 with 12 bytes that was answered 200
    // gives "POST /p openId=u1 body=12B -> 200".
    std::string line = request.method + " " + request.path;
    if (!request.query.empty()) line += "?" + MaskedQuery(request.query);
    // Falls back to the second header when the first is missing or empty; with neither, the line
    // carries no id.
    const std::string openId = request.Header("openId").empty() ? request.Header("x-yun-openid") : request.Header("openId");
    if (!openId.empty()) line += " openId=" + openId;
    line += " body=" + std::to_string(request.body.size()) + "B -> " + std::to_string(reply.status);
    try {
      hook(line);
    } catch (...) {
      // A failing log hook must not cost the answer.
    }
  }
  return reply;
}

// ---------------------------------------------------------------------------------------------

StandinCloud::StandinCloud() : m_impl(new Impl) {
  // The callbacks below keep this pointer, so they rely on the Impl staying alive until the server
  // has stopped.
  Impl* impl = m_impl.get();
  impl->server.OnServed([impl](const std::string& path, std::chrono::steady_clock::time_point start,
                                std::chrono::steady_clock::time_point end) {
    // Control requests leave no span, so reading the spans does not add to them.
    if (StartsWith(path, paths::kStandinPrefix)) return;
    std::lock_guard<std::mutex> guard(impl->spanLock);
    impl->spans.push_back(ServedSpan{path, start, end});
  });
  // An exception from a service becomes a 500 with an envelope. Such a request skips the rest of
  // Dispatch, its triggers and log line included.
  Handler handler = [impl](const Request& r) {
    try {
      return impl->Dispatch(r);
    } catch (...) {
      return Reply::Json(500, WriteJson(Envelope(500, "internal error", Json::Value())));
    }
  };
  impl->server.Route("GET", paths::kServedSpans, [impl](const Request&) {
    std::vector<ServedSpan> taken;
    {
      std::lock_guard<std::mutex> guard(impl->spanLock);
      // Takes the list and empties it in one step under the lock, so a span is handed out once and
      // one recorded meanwhile waits for the next read.
      taken.swap(impl->spans);
    }
    return Reply::Json(kHttpOk, WriteJson(SpansJson(taken)));
  });
  impl->server.Route("GET", paths::kRecordedRequests, [impl](const Request&) {
    const std::vector<Request> all = impl->server.Requests();
    impl->server.ClearRequests();
    return Reply::Json(kHttpOk, WriteJson(RequestsJson(all)));
  });
  impl->server.Route("GET", PollingRoutes::kPollingDetail, handler);
  for (const auto& p : BusinessRoutes::Paths()) impl->server.Route("POST", p, handler);
  for (const auto& p : DiskRoutes::Paths()) impl->server.Route("POST", p, handler);
  for (const auto& p : DocumentRoutes::Paths()) impl->server.Route("POST", p, handler);
  // Unknown paths below the two services still answer with an envelope.
  impl->server.RoutePrefix("*", paths::kBusinessPrefix, handler);
  impl->server.RoutePrefix("*", paths::kMetaPrefix, handler);
  // The added slash keeps out paths that merely begin with the same letters as the file service's.
  impl->server.RoutePrefix("*", std::string(paths::kFileService) + "/", handler);
}

// The server has to stop first: faults, triggers, log hook and spans are declared after it, so
// they would be destroyed before it while handlers could still use them.
StandinCloud::~StandinCloud() { Stop(); }

bool StandinCloud::Start(unsigned short port) {
  if (!m_impl->server.Start(port)) return false;
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  // Built from the server's address, so it is set after the server has started.
  m_impl->state.fileServiceUrl = m_impl->server.BaseUrl() + paths::kFileService;
  return true;
}

void StandinCloud::Stop() { m_impl->server.Stop(); }
unsigned short StandinCloud::Port() const { return m_impl->server.Port(); }
std::string StandinCloud::BaseUrl() const { return m_impl->server.BaseUrl(); }
// Asks the server and not state.fileServiceUrl, so it needs no state.lock.
std::string StandinCloud::FileServiceUrl() const { return BaseUrl() + paths::kFileService; }

void StandinCloud::AddAccount(const std::string& openId, const std::string& token, int64_t totalSpace) {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  std::unique_ptr<Account>& slot = m_impl->state.accounts[openId];
  // Adding a known openId again keeps its Account and stored data; just the login and, if given,
  // the space are updated.
  if (!slot) slot.reset(new Account);
  slot->openId = openId;
  m_impl->state.logins->Add(openId, token);
  // 0 is stored as a real limit; a negative value means not given.
  if (totalSpace >= 0) slot->totalSpace = totalSpace;
}

int64_t StandinCloud::SeedElement(const std::string& openId, int syncType, const std::string& kind,
                                  const Json::Value& element) {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  Account* a = m_impl->state.Find(openId);
  const auto& kinds = KindsOf(syncType);
  // The order of the tests matters: element must be known to be an object before "guid" is looked
  // up in it. An unknown account, a kind foreign to syncType or an empty guid gives -1 and stores
  // nothing.
  if (!a || std::find(kinds.begin(), kinds.end(), kind) == kinds.end() || !element.isObject() ||
      !element["guid"].isString() || element["guid"].asString().empty())
    return -1;
  return a->store.Put(syncType, kind, element);
}

std::string StandinCloud::SeedFile(const std::string& openId, const std::string& name, const std::string& bytes,
                                   int metaType, const std::string& mimeType, const std::string& thumb) {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  // An empty id tells the caller that the account does not exist.
  if (!m_impl->state.Find(openId)) return std::string();
  FileRecord& f = m_impl->state.files.Create(openId);
  // Goes before the lines below because they copy f.md5. The size is taken from the given bytes,
  // not from what the record keeps under the limit.
  FileStore::StoreContent(f, bytes, m_impl->state.keptBytesLimit);
  f.name = name;
  f.fileSize = static_cast<int64_t>(bytes.size());
  f.checkSum = f.md5;
  f.state = FileState::Complete;
  f.version = 1;
  f.hasThumb = !thumb.empty();
  f.thumb = thumb;
  Json::Value announced(Json::objectValue);
  announced["name"] = name;
  announced["fileSize"] = static_cast<Json::Int64>(f.fileSize);
  announced["checkSum"] = f.md5;
  announced["checkSumVersion"] = "1";
  announced["metaType"] = metaType;
  announced["mimeType"] = mimeType;
  f.announced = announced;
  return f.metaId;
}

void StandinCloud::SeedConfig(const std::string& openId, const std::string& configText,
                              const std::string& homeFunSortText) {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  // An unknown openId is ignored without a word to the caller. For a known one both texts are
  // replaced, also by empty ones.
  if (Account* a = m_impl->state.Find(openId)) {
    a->configText = configText;
    a->homeFunSortText = homeFunSortText;
  }
}

bool StandinCloud::LoadSeed(const Json::Value& seed, std::string* error) {
  // Each load gets its own loader, so seed ids from one call are unknown to the next. state.lock
  // must not be held here, since the loader calls public methods that take it.
  return SeedLoader(this, m_impl->album, m_impl->calendar).Load(seed, error);
}

// Keeps a pointer, so album must live as long as this cloud uses it. Sharing the logins lets an
// account added here sign in there as well.
void StandinCloud::Host(AlbumCloud& album) {
  m_impl->album = &album;
  album.Mount(m_impl->server, m_impl->state.logins);
}

void StandinCloud::Host(CalendarCloud& calendar) {
  m_impl->calendar = &calendar;
  calendar.Mount(m_impl->server, m_impl->state.logins);
}

Json::Value StandinCloud::Commit(const std::string& openId, const Json::Value& packet) {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  Account* a = m_impl->state.Find(openId);
  if (!a) return Envelope(kCodeTokenRejected, "no such account", Json::Value());
  // Goes straight to the sync code, past Dispatch: no request is recorded, and no fault, trigger
  // or log line comes into play.
  return m_impl->business.CombineSync(packet, *a);
}

void StandinCloud::CommitAfter(const std::string& path, int n, const std::string& openId, const Json::Value& packet) {
  Impl* impl = m_impl.get();
  // The action holds copies of openId and packet, since it runs after this call has returned. The
  // account is looked up at that time, so it may be added later; if it is still missing, nothing
  // is committed. The resulting envelope is dropped.
  impl->triggers.Add(path, n, [impl, openId, packet] {
    std::lock_guard<std::mutex> guard(impl->state.lock);
    if (Account* a = impl->state.Find(openId)) impl->business.CombineSync(packet, *a);
  });
}

void StandinCloud::SetFault(const std::string& path, const CloudFault& fault, int times) {
  std::lock_guard<std::mutex> guard(m_impl->extraLock);
  m_impl->faults.Set(path, fault, times);
}

void StandinCloud::ClearFaults() {
  std::lock_guard<std::mutex> guard(m_impl->extraLock);
  m_impl->faults.Clear();
}

// Polling lies outside CloudState, so state.lock is not taken, here or in Run.
void StandinCloud::SetPollingDocument(const Json::Value& document) { m_impl->polling.SetDocument(document); }

void StandinCloud::SetPollingBody(const std::string& body) { m_impl->polling.SetRawBody(body); }

void StandinCloud::SetPollingFault(PollingFault fault, int times) {
  // A polling fault is an ordinary fault on the polling path, so ClearFaults removes it too.
  SetFault(PollingRoutes::kPollingDetail, PollingRoutes::FaultFor(fault), times);
}

void StandinCloud::SetTokenLifetimeMs(int64_t ms) {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  m_impl->state.tokenLifetimeMs = ms;
}

void StandinCloud::ExpireTokens() {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  m_impl->state.tokens.ExpireAll();
}

void StandinCloud::SetKeyCheck(bool on) {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  m_impl->state.keyCheck = on;
}

void StandinCloud::SetDocumentTime(const std::string& text) {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  // The document routes run under state.lock in Run, so their time is changed under it as well.
  m_impl->documents.SetTime(text);
}

void StandinCloud::SetConfirmNeeded(bool on) {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  m_impl->state.confirmNeeded = on;
}

void StandinCloud::SetPartRule(int64_t threshold, int64_t partSize) {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  m_impl->state.partThreshold = threshold;
  // A part size of 0 or less falls back to the default: SetPartRule(100, 0) sets the threshold to
  // 100 and the part size to kDefaultPartSize.
  m_impl->state.partSize = partSize > 0 ? partSize : kDefaultPartSize;
}

void StandinCloud::SetKeptBytesLimit(int64_t bytes) {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  // Read at the moment content is stored, as in SeedFile; files already stored are not touched
  // here.
  m_impl->state.keptBytesLimit = bytes;
}

void StandinCloud::SetQuota(const std::string& openId, int64_t totalSpace) {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  // Stores the value as given, where AddAccount skips a negative one. An unknown account is
  // ignored.
  if (Account* a = m_impl->state.Find(openId)) a->totalSpace = totalSpace;
}

std::vector<CloudRequest> StandinCloud::Requests() const {
  std::vector<CloudRequest> out;
  // Unlike the route for recorded requests, this keeps the control requests in the list and leaves
  // the server's record as it is.
  for (const auto& r : m_impl->server.Requests()) out.push_back(ToCloudRequest(r));
  return out;
}

std::vector<CloudRequest> StandinCloud::RequestsTo(const std::string& path) const {
  std::vector<CloudRequest> out;
  for (const auto& r : m_impl->server.RequestsTo(path)) out.push_back(ToCloudRequest(r));
  return out;
}

void StandinCloud::ClearRequests() { m_impl->server.ClearRequests(); }

std::vector<ServedSpan> StandinCloud::ServedSpans() const {
  std::lock_guard<std::mutex> guard(m_impl->spanLock);
  // Returns a copy and keeps the list, where the spans route empties it.
  return m_impl->spans;
}

void StandinCloud::ClearServedSpans() {
  std::lock_guard<std::mutex> guard(m_impl->spanLock);
  m_impl->spans.clear();
}

bool StandinCloud::WaitForRequests(std::size_t count, int timeoutMs) const {
  return m_impl->server.WaitForRequests(count, timeoutMs);
}

int64_t StandinCloud::UpdateCount(const std::string& openId, int syncType) const {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  Account* a = m_impl->state.Find(openId);
  // -1 marks an unknown account, so it can be told from a count of 0.
  return a ? a->store.UpdateCount(syncType) : -1;
}

Json::Value StandinCloud::Element(const std::string& openId, int syncType, const std::string& guid) const {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  Account* a = m_impl->state.Find(openId);
  return a ? a->store.Get(syncType, std::string(), guid, false) : Json::Value();
}

std::string StandinCloud::NoteContent(const std::string& openId, const std::string& guid) const {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  Account* a = m_impl->state.Find(openId);
  return a ? a->store.Content(guid) : std::string();
}

bool StandinCloud::DropFile(const std::string& metaId) {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  if (!m_impl->state.files.Find(metaId)) return false;
  // Removes the file record alone; elements in the accounts that name this metaId are not changed
  // here.
  m_impl->state.files.Erase(metaId);
  return true;
}

Json::Value StandinCloud::File(const std::string& metaId) const {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  const FileRecord* f = m_impl->state.files.Find(metaId);
  return f ? FileStore::Describe(*f) : Json::Value();
}

std::string StandinCloud::FileBytes(const std::string& metaId) const {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  const FileRecord* f = m_impl->state.files.Find(metaId);
  // An unknown file and an empty one both give an empty string; File() tells them apart, being
  // null for the unknown one.
  return f ? f->bytes : std::string();
}

Json::Value StandinCloud::Snapshot(const std::string& openId) const {
  std::lock_guard<std::mutex> guard(m_impl->state.lock);
  Account* a = m_impl->state.Find(openId);
  if (!a) return Json::Value();
  Json::Value out(Json::objectValue);
  // The four parts are read under one hold of the lock, so they belong to the same moment.
  out["sync"] = a->store.Snapshot();
  out["config"] = a->configText;
  out["homeFunSort"] = a->homeFunSortText;
  out["totalSpace"] = static_cast<Json::Int64>(a->totalSpace);
  return out;
}

void StandinCloud::SetRequestLog(std::function<void(const std::string&)> log) {
  // Waits until no Dispatch is in its logging step, so a hook must not call this itself: it would
  // wait for its own shared hold.
  std::unique_lock<std::shared_mutex> quiet(m_impl->logRun);
  std::lock_guard<std::mutex> guard(m_impl->extraLock);
  m_impl->log = std::move(log);
}

}  // namespace cloud
}  // namespace standin
