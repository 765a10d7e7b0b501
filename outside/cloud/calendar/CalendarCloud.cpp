/*
 * Answers the calendar POSTs: a request goes through Dispatch, which takes a scripted fault, has
 * Run build the answer from the CalendarModel, applies the fault, fires the commits waiting on
 * that path and logs. Requests, seeding, another device's commits and the readers share that one
 * model under one mutex, while the faults sit under a second. The server is either its own, routed
 * at the first Start, or the host's, handed over by Mount, after which Start is refused and UseTls
 * and Stop do nothing.
 */
#include "outside/cloud/calendar/CalendarCloud.h"

#include <mutex>

#include "outside/cloud/AccountTable.h"
#include "outside/cloud/CloudJson.h"
#include "outside/cloud/CommitTriggers.h"
#include "outside/cloud/SeedLoader.h"
#include "outside/cloud/calendar/CalendarModel.h"

namespace standin {
namespace cloud {

namespace {

constexpr int kCalendarHttpOk = 200;
constexpr int kCalendarInternalError = 500;

// A path shorter than the prefix simply compares unequal, since the comparison starts at position
// 0.
bool IsCalendarPath(const std::string& path) {
  return path.compare(0, std::string(calendarpaths::kPrefix).size(), calendarpaths::kPrefix) == 0;
}

}  // namespace

class CalendarCloud::Impl {
 public:
  // Not recursive, and the model does no locking itself: whoever touches the model takes this
  // once, and must not call a public method that takes it again.
  std::mutex lock;  // the model
  CalendarModel model;
  StandinServer own;
  // Null until Register has run, which is how Start knows whether the routes are still to be set.
  StandinServer* server = nullptr;  // own, or the host's
  bool hosted = false;

  std::mutex extraLock;  // faults; never held while taking lock
  FaultTable faults;
  CommitTriggers triggers;
  RequestLog requestLog;

  void Register(StandinServer& target);
  Reply Dispatch(const Request& request);
  Json::Value Run(const Request& request, const CloudFault& fault);
  void Log(const Request& request, const Reply& reply);
};

void CalendarCloud::Impl::Register(StandinServer& target) {
  server = &target;
  target.RoutePrefix("POST", calendarpaths::kPrefix, [this](const Request& r) {
    try {
      // An exception, such as JsonCpp's for a number outside the 64-bit range, becomes a 500
      // envelope here. It leaves Dispatch early, so that request fires no trigger and writes no
      // log line.
      return Dispatch(r);
    } catch (...) {
      return Reply::Json(kCalendarInternalError,
                         WriteJson(Envelope(kCalendarInternalError, "internal error", Json::Value())));
    }
  });
}

Json::Value CalendarCloud::Impl::Run(const Request& request, const CloudFault& fault) {
  Json::Value body;
  const bool parsed = ParseJson(request.body, body) && body.isObject();
  std::lock_guard<std::mutex> guard(lock);
  // Headers and body members both name the account; the client sends them together.
  const std::string openId = request.Header("openid");
  const std::string token = request.Header("token");
  // The parse result is tested before the members are read, so a body that is no JSON object is
  // refused as a bad token, not as a bad request. The same goes for a body whose openid or token
  // differs from the header's.
  if (!model.logins->SignsIn(openId, token) || !parsed || TextOf(body, "openid") != openId ||
      TextOf(body, "token") != token)
    return Envelope(kCodeTokenRejected, "token invalid", Json::Value());
  CalendarAccount* account = model.Account(openId);
  if (!account) return Envelope(kCodeTokenRejected, "token invalid", Json::Value());
  const std::string& path = request.path;
  if (path == calendarpaths::kPullMapping) {
    // A missing member reads as null and is refused, and so is a number sent as text, such as "5".
    if (!body["cloudMaxVersion"].isIntegral())
      return Envelope(kCodeBadRequest, "cloudMaxVersion is not a number", Json::Value());
    return Envelope(kCodeOk, "success", model.PullMapping(*account, body["cloudMaxVersion"].asInt64(), fault));
  }
  if (path == calendarpaths::kPullData) {
    if (!body["ids"].isArray()) return Envelope(kCodeBadRequest, "ids is not an array", Json::Value());
    return Envelope(kCodeOk, "success", model.PullData(*account, body["ids"], fault));
  }
  if (path == calendarpaths::kPushData) {
    Json::Value answer = model.PushData(*account, body);
    // PushData gives the version as text, so the fault rewrites it as a number afterwards. A
    // refusal without that member stays as it is; isObject comes first because isMember must not
    // be asked of a plain value.
    if (fault.maxVersionAsNumber && answer["data"].isObject() && answer["data"].isMember("cloudMaxVersion"))
      answer["data"]["cloudMaxVersion"] = static_cast<Json::Int64>(account->lastVersion);
    return answer;
  }
  if (path == calendarpaths::kMigrated) return Envelope(kCodeOk, "success", Json::Value(account->migrated));
  if (path == calendarpaths::kOldToNew) {
    account->migrated = true;
    return Envelope(kCodeOk, "success", Json::Value());
  }
  // Reached only after the sign-in check, so an unknown path with a bad token is answered as a bad
  // token.
  return Envelope(kCodeNotFound, "no such path", Json::Value());
}

Reply CalendarCloud::Impl::Dispatch(const Request& request) {
  CloudFault fault;
  bool faulted = false;
  {
    // This scope ends before Run takes the model lock, so the two mutexes are never held together.
    std::lock_guard<std::mutex> guard(extraLock);
    faulted = faults.Take(request.path, fault);
  }
  // Run reads the fault in either case, so without a scripted one it must see the default values.
  if (!faulted) fault = CloudFault();
  Reply reply;
  // A scripted status or envelope skips Run altogether: a push answered this way changes no
  // record. Other faults let the model answer and alter only parts of it.
  if (faulted && fault.transport.status != 0) {
    reply = Reply::Json(fault.transport.status,
                        WriteJson(Envelope(fault.transport.status, "scripted status", Json::Value())));
  } else if (faulted && fault.replaceEnvelope) {
    reply = Reply::Json(kCalendarHttpOk,
                        WriteJson(Envelope(fault.envelopeCode, fault.envelopeMsg, fault.envelopeData)));
  } else {
    // Refusals travel in the envelope of an HTTP 200 answer.
    reply = Reply::Json(kCalendarHttpOk, WriteJson(Run(request, fault)));
  }
  if (faulted) ApplyFault(reply, fault);
  // The answer is already built and the model lock released. A commit fired here therefore shows
  // up in the next pull, not in this answer, and can take the lock itself.
  triggers.Fire(request.path);
  Log(request, reply);
  return reply;
}

void CalendarCloud::Impl::Log(const Request& request, const Reply& reply) {
  if (!requestLog.Wanted()) return;
  // Headers and bodies are never logged: the token travels in both.
  std::string line = request.method + " " + request.path;
  if (!request.Header("openid").empty()) line += " openid=" + request.Header("openid");
  line += " body=" + std::to_string(request.body.size()) + "B -> " + std::to_string(reply.status);
  Json::Value answer;
  // Reads the code back from the reply as the fault left it; a body that no longer parses is
  // logged without a code.
  if (ParseJson(reply.body, answer) && answer.isObject() && answer["code"].isIntegral())
    line += " code=" + std::to_string(answer["code"].asInt());
  requestLog.Write(line);
}

// ---------------------------------------------------------------------------------------------

CalendarCloud::CalendarCloud() : RecordedCloud(IsCalendarPath), m_impl(new Impl) {
  RecordSpansOf(m_impl->own);
}

// The routes hold a pointer to the Impl, so its own server has to stop before the members go. When
// hosted, Stop does nothing, and the host must have stopped serving before this object is
// destroyed.
CalendarCloud::~CalendarCloud() { Stop(); }

bool CalendarCloud::Start(unsigned short port) {
  if (m_impl->hosted) return false;
  // Routes are set once: a Start after a Stop finds the server already registered.
  if (!m_impl->server) m_impl->Register(m_impl->own);
  return m_impl->own.Start(port);
}

void CalendarCloud::UseTls(const TlsFiles& files) {
  if (!m_impl->hosted) m_impl->own.UseTls(files);
}

void CalendarCloud::Stop() {
  if (!m_impl->hosted) m_impl->own.Stop();
}

void CalendarCloud::Mount(StandinServer& server, std::shared_ptr<AccountTable> logins) {
  m_impl->hosted = true;
  m_impl->Register(server);
  std::lock_guard<std::mutex> guard(m_impl->lock);
  // Accounts seeded before keep their sign-ins.
  m_impl->model.logins->CopyMissingTo(*logins);
  m_impl->model.logins = std::move(logins);
}

unsigned short CalendarCloud::Port() const { return m_impl->server ? m_impl->server->Port() : 0; }
std::string CalendarCloud::BaseUrl() const { return m_impl->server ? m_impl->server->BaseUrl() : std::string(); }

void CalendarCloud::AddAccount(const std::string& openId, const std::string& token) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  // The sign-in comes first, because Account gives null for an openId the table does not hold. The
  // second call creates the empty account, so the readers know it at once.
  m_impl->model.logins->Add(openId, token);
  m_impl->model.Account(openId);
}

int64_t CalendarCloud::SeedRecord(const std::string& openId, const Json::Value& item) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  CalendarAccount* a = m_impl->model.Account(openId);
  return a && item.isObject() ? m_impl->model.Seed(*a, item) : 0;
}

void CalendarCloud::SetMigrated(const std::string& openId, bool migrated) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  if (CalendarAccount* a = m_impl->model.Account(openId)) a->migrated = migrated;
}

bool CalendarCloud::LoadSeed(const Json::Value& seed, std::string* error) {
  // No lock here: AddAccount, SeedRecord and SetMigrated each take it themselves.
  return SeedLoader(nullptr, nullptr, this).Load(seed, error);
}

namespace {

Json::Value CommitBody(const Json::Value& dataList) {
  Json::Value body(Json::objectValue);
  // With repeats allowed PushData looks for no equal record, so committing the same add twice
  // gives two records.
  body["canRepeat"] = "true";
  body["dataList"] = dataList;
  return body;
}

}  // namespace

Json::Value CalendarCloud::Commit(const std::string& openId, const Json::Value& dataList) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  CalendarAccount* a = m_impl->model.Account(openId);
  if (!a) return Envelope(kCodeTokenRejected, "no such account", Json::Value());
  // Takes the same way as a client's push, so an outdated cloudVersion ends as a conflict and an
  // unknown guid refuses the whole list.
  return m_impl->model.PushData(*a, CommitBody(dataList));
}

void CalendarCloud::CommitAfter(const std::string& path, int n, const std::string& openId,
                                const Json::Value& dataList) {
  Impl* impl = m_impl.get();
  // The raw pointer holds because the triggers are a member of the same Impl. The account is
  // looked up when the commit fires, so it may be added after this call; the envelope is dropped.
  impl->triggers.Add(path, n, [impl, openId, dataList] {
    std::lock_guard<std::mutex> guard(impl->lock);
    if (CalendarAccount* a = impl->model.Account(openId)) impl->model.PushData(*a, CommitBody(dataList));
  });
}

void CalendarCloud::SetFault(const std::string& path, const CloudFault& fault, int times) {
  std::lock_guard<std::mutex> guard(m_impl->extraLock);
  m_impl->faults.Set(path, fault, times);
}

void CalendarCloud::ClearFaults() {
  std::lock_guard<std::mutex> guard(m_impl->extraLock);
  m_impl->faults.Clear();
}

void CalendarCloud::SetClock(int64_t ms) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  m_impl->model.clockMs = ms;
}

void CalendarCloud::SetLeftOutGuid(int64_t guid) {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  m_impl->model.leftOutGuid = guid;
}

StandinServer* CalendarCloud::Server() const { return m_impl->server; }

std::vector<Json::Value> CalendarCloud::Records(const std::string& openId) const {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  std::vector<Json::Value> out;
  // Looks the account up with find, as the other readers do, because Account would create a
  // missing one. Deleted records are still in the map and are given with their status.
  auto it = m_impl->model.accounts.find(openId);
  if (it == m_impl->model.accounts.end()) return out;
  for (const auto& kv : it->second->records) out.push_back(CalendarModel::ItemOut(kv.second, true));
  return out;
}

Json::Value CalendarCloud::Record(const std::string& openId, int64_t guid) const {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  auto it = m_impl->model.accounts.find(openId);
  if (it == m_impl->model.accounts.end() || !it->second->records.count(guid)) return Json::Value();
  return CalendarModel::ItemOut(it->second->records.at(guid), true);
}

int64_t CalendarCloud::LastVersion(const std::string& openId) const {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  auto it = m_impl->model.accounts.find(openId);
  // An account without changes gives 0, which keeps it apart from the -1 of an unknown one.
  return it == m_impl->model.accounts.end() ? -1 : it->second->lastVersion;
}

bool CalendarCloud::Migrated(const std::string& openId) const {
  std::lock_guard<std::mutex> guard(m_impl->lock);
  auto it = m_impl->model.accounts.find(openId);
  return it != m_impl->model.accounts.end() && it->second->migrated;
}

void CalendarCloud::SetRequestLog(std::function<void(const std::string&)> log) {
  m_impl->requestLog.Set(std::move(log));
}

}  // namespace cloud
}  // namespace standin
