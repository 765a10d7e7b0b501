/*
 * Serves a settable configuration document inside a success envelope, or a raw body in its place.
 * The setters and Handle share the document and raw text under one mutex, so they may be called
 * from different threads. FaultFor stands apart: it touches no state and turns a named failure
 * into a CloudFault that a FaultTable can hold.
 */
#include "outside/cloud/PollingRoutes.h"

#include "outside/cloud/CloudJson.h"

namespace standin {
namespace cloud {

namespace {

constexpr int kPollingHttpOk = 200;
constexpr int kPollingHttpError = 500;
constexpr int kPollingCodeOk = 200;

// What the service serves before a test or a seed sets a document: one general item per page state.
Json::Value DefaultPollingDocument() {
  Json::Value doc(Json::objectValue);
  doc["pollingStatus"] = 1;
  Json::Value general(Json::arrayValue);
  const int items[][3] = {{1, 10, 1}, {2, 30, 2}, {3, 8, 3}};  // status, cycle, unit
  for (const auto& item : items) {
    Json::Value set(Json::objectValue);
    set["status"] = item[0];
    set["cycle"] = item[1];
    set["unit"] = item[2];
    general.append(set);
  }
  doc["generalSets"] = general;
  doc["chileModelSets"] = Json::Value(Json::arrayValue);
  return doc;
}

}  // namespace

PollingRoutes::PollingRoutes() : m_document(DefaultPollingDocument()) {}

void PollingRoutes::SetDocument(const Json::Value& document) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_document = document;
}

Json::Value PollingRoutes::Document() const {
  // The copy is made while the lock is held, so the caller's value is unaffected by a later
  // SetDocument.
  std::lock_guard<std::mutex> guard(m_lock);
  return m_document;
}

void PollingRoutes::SetRawBody(const std::string& body) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_rawBody = body;
}

Reply PollingRoutes::Handle(const Request&) const {
  // Held until the answer is built, so a concurrent setter cannot change the document while it is
  // being written.
  std::lock_guard<std::mutex> guard(m_lock);
  // A raw body wins over the document, which is kept and served again once the raw text is empty.
  if (!m_rawBody.empty()) return Reply::Json(kPollingHttpOk, m_rawBody);
  Json::Value root(Json::objectValue);
  root["code"] = kPollingCodeOk;
  root["msg"] = "success";
  root["data"] = m_document;
  return Reply::Json(kPollingHttpOk, WriteJson(root));
}

CloudFault PollingRoutes::FaultFor(PollingFault fault) {
  CloudFault f;
  switch (fault) {
    case PollingFault::Http500Json:
      // The error goes into the HTTP status here; Code500 puts the same number into the envelope's
      // "code" instead.
      f.transport.status = kPollingHttpError;
      break;
    case PollingFault::NotJson:
      f.transport.malformedBody = true;
      break;
    case PollingFault::CodeAsText:
      f.codeAsText = true;
      break;
    case PollingFault::Code500:
      f.replaceEnvelope = true;
      f.envelopeCode = kPollingHttpError;
      f.envelopeMsg = "scripted code";
      break;
    case PollingFault::NoCode:
      f.removeMember = "code";
      break;
    case PollingFault::NoData:
      f.removeMember = "data";
      break;
    case PollingFault::NullData:
      // A default Json::Value is null, so "data" is present without content, whereas NoData takes
      // the member away and EmptyData leaves an object with no members.
      f.replaceEnvelope = true;
      f.envelopeCode = kPollingCodeOk;
      f.envelopeMsg = "success";
      f.envelopeData = Json::Value();
      break;
    case PollingFault::EmptyData:
      f.replaceEnvelope = true;
      f.envelopeCode = kPollingCodeOk;
      f.envelopeMsg = "success";
      f.envelopeData = Json::Value(Json::objectValue);
      break;
    case PollingFault::NoAnswer:
      f.transport.dropConnection = true;
      break;
  }
  return f;
}

}  // namespace cloud
}  // namespace standin
