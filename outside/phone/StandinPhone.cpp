/*
 * Answers the backup library's requests from a scripted album. Api checks headers and method,
 * gathers the data for its path and passes it to Answer, which wraps it as {"code":0,"data":...}
 * or breaks it as a test asked. A download takes two steps: PrepareDownload ties an id to a phone
 * path, then ServeDownload looks that id up and returns the bytes. Handlers and setters share
 * m_lock, so a test can change the album or the faults while the server runs.
 */
#include "outside/phone/StandinPhone.h"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <utility>

#include <json/json.h>

namespace phonestandin {

namespace {
constexpr int kStatusOk = 200;
constexpr const char* kOctetStream = "application/octet-stream";

std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

// Takes any valid JSON, "[1]" included, so the caller checks for an object itself.
bool ParseJson(const std::string& text, Json::Value& value) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::string errors;
  return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}
}  // namespace

StandinPhone::StandinPhone() {
  for (const char* path : {kPathBaseInfo, kPathThumbInfo, kPathAlbumInfo, kPathDownloadInfo}) {
    const std::string route = path;
    // Any method is routed here so that Api can refuse the wrong one with 400. route is a copy
    // because the handler outlives the loop.
    m_server.Route("*", route, [this, route](const standin::Request& r) { return Api(r, route); });
  }
  m_server.Route("GET", kPathDownload, [this](const standin::Request& r) { return ServeDownload(r); });
}

// The members declared after m_server are destroyed before it, so the server has to stop first or
// a handler could use them after their end.
StandinPhone::~StandinPhone() { Stop(); }

bool StandinPhone::Start(unsigned short port) { return m_server.Start(port); }
void StandinPhone::Stop() { m_server.Stop(); }

// change runs with m_lock held, so it must not call this object's locking methods.
void StandinPhone::Edit(const std::function<void(PhoneAlbum&)>& change) {
  std::lock_guard<std::mutex> lock(m_lock);
  change(m_album);
}

void StandinPhone::SetDeviceName(const std::string& name) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_deviceName = name;
}

void StandinPhone::SetHasAlbumBackupInfo(bool value) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_hasAlbumBackupInfo = value;
}

void StandinPhone::SetAnswerFault(const std::string& path, AnswerFault fault) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_faults[path] = fault;
}

void StandinPhone::SetPagingFault(PagingFault fault) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_paging = fault;
}

std::map<std::string, std::string> StandinPhone::PreparedDownloads() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_prepared;
}

standin::Reply StandinPhone::Api(const standin::Request& request, const std::string& path) {
  if (request.Header("Content-Type") != kApiContentType || request.Header(kClientVersionHeader) != kClientVersion)
    return standin::Reply::Text(kStatusBadRequest, "missing content type or client version");
  const bool post = path == kPathBaseInfo || path == kPathDownloadInfo;
  if (request.method != (post ? "POST" : "GET")) return standin::Reply::Text(kStatusBadRequest, "wrong method");
  // Branches off before the lock below, since PrepareDownload takes the same non-recursive mutex.
  if (path == kPathDownloadInfo) return PrepareDownload(request);

  std::lock_guard<std::mutex> lock(m_lock);
  Json::Value data;
  if (path == kPathBaseInfo) {
    data = Json::Value(Json::objectValue);
    data["hasAlbumBackupInfo"] = m_hasAlbumBackupInfo;
  } else if (path == kPathThumbInfo) {
    data = m_album.ThumbIds();
  } else {
    // atoi turns text that is no number into 0, which still goes to Page.
    const int size = std::atoi(request.QueryValue("size").c_str());
    const int pageIndex = std::atoi(request.QueryValue("pageIndex").c_str());
    data = m_album.Page(size, pageIndex, m_deviceName, m_paging);
  }
  return Answer(path, std::move(data));
}

// Called with the lock held.
standin::Reply StandinPhone::Answer(const std::string& path, Json::Value data) {
  const auto found = m_faults.find(path);
  const AnswerFault fault = found == m_faults.end() ? AnswerFault::None : found->second;
  Json::Value envelope(Json::objectValue);
  envelope["code"] = 0;
  switch (fault) {
    // This case and the next two return without the envelope, so their answers carry no code; the
    // HTTP status is still 200.
    case AnswerFault::NotJson: return standin::Reply::Json(kStatusOk, "<html>not json</html>");
    case AnswerFault::EmptyObject: return standin::Reply::Json(kStatusOk, "{}");
    case AnswerFault::NullData: return standin::Reply::Json(kStatusOk, "{\"data\":null}");
    case AnswerFault::IsEndAbsent: {
      Json::Value page = data;
      page.removeMember("isEnd");
      envelope["data"] = page;
      break;
    }
    case AnswerFault::IsEndString: {
      Json::Value page = data;
      // A true isEnd becomes the text "true"; an absent one reads as null and gives "false".
      page["isEnd"] = page["isEnd"].asBool() ? "true" : "false";
      envelope["data"] = page;
      break;
    }
    case AnswerFault::None: envelope["data"] = std::move(data); break;
  }
  return standin::Reply::Json(kStatusOk, Compact(envelope));
}

standin::Reply StandinPhone::PrepareDownload(const standin::Request& request) {
  Json::Value body;
  if (!ParseJson(request.body, body) || !body.isObject())
    return standin::Reply::Text(kStatusBadRequest, "body is not JSON");
  const std::string id = request.QueryValue("id");
  // On a non-const value operator[] yields null for a missing member, which then fails the type
  // checks below.
  const Json::Value& list = body["downloadList"];
  if (id.empty() || !body["id"].isString() || body["id"].asString() != id || !list.isArray() || list.empty() ||
      !list[0].isString())
    return standin::Reply::Text(kStatusBadRequest, "id or downloadList missing");
  std::lock_guard<std::mutex> lock(m_lock);
  // Stored before Answer applies a fault, so the id can be downloaded even when this answer is
  // broken. Only the first list entry counts, a repeated id takes the new path, and a path without
  // bytes in the album shows up only as a 404 on download.
  m_prepared[id] = list[0].asString();
  Json::Value data(Json::objectValue);
  data["id"] = id;
  return Answer(kPathDownloadInfo, std::move(data));
}

void StandinPhone::SetFileFault(const std::string& phonePath, const standin::Faults& faults) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_fileFaults[phonePath] = faults;
}

standin::Reply StandinPhone::ServeDownload(const standin::Request& request) {
  std::string bytes;
  standin::Faults faults;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    const auto prepared = m_prepared.find(request.QueryValue("id"));
    if (prepared == m_prepared.end() || !m_album.BytesFor(prepared->second, bytes))
      return standin::Reply::Text(kStatusNotFound, "no such file");
    // Looked up by path, so two ids prepared for one file share its fault.
    const auto fault = m_fileFaults.find(prepared->second);
    if (fault != m_fileFaults.end()) faults = fault->second;
  }
  standin::Reply reply;
  reply.faults = faults;
  reply.status = kStatusOk;
  reply.contentType = kOctetStream;
  reply.body = std::move(bytes);
  return reply;
}

}  // namespace phonestandin
