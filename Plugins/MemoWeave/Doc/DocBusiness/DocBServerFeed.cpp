// The change feed (getSyncChunk) and the backwards listing (document/getList) of DocBServerWorker.
#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/ElementFactory.h"
#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/User.h"
#include "Plugins/MemoWeave/Doc/DocAccount/DocAccountHelper.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocBServerWorker.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocURL.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocGuard.h"
#include "base/Clock/DateTime.h"
#include "base/IO/JsonWrite.h"
#include "base/IO/PathElement.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/Sync/ReplyEnvelope.h"

namespace SyncService {

namespace {

// Recycle-bin entries this many local days old or older are no longer fetched.
constexpr int64_t kRecycleKeptDays = 60;
constexpr int64_t kMsPerDay = 24LL * 60 * 60 * 1000;
// The listing's sort: by USN, descending.
constexpr int kListSortField = 2;
constexpr int kListSortType = 1;

std::mutex g_clockMutex;
std::function<int64_t()> g_clock;

// The clock is copied under the lock and called outside it, so a clock function that itself calls
// SetClock does not deadlock.
int64_t NowMs() {
  std::function<int64_t()> clock;
  {
    std::lock_guard<std::mutex> lock(g_clockMutex);
    clock = g_clock;
  }
  if (clock) return clock();
  return SystemTool::Clock::DateTime::Now(true, SystemTool::Clock::DateRegion::Local).ToMsTime_t();
}

// Both the document and its file record are made for the model versions set in NoteControlInfo.
// Attaching the file here means each parsed document starts with its own one.
std::shared_ptr<Document> FreshDocument() {
  std::shared_ptr<Document> d = ElementFactory::MakeDocument(NoteControlInfo::DocumentVersion);
  d->file = ElementFactory::MakeNoteFile(NoteControlInfo::FileVersion);
  return d;
}

// A member that must be an object when present: null and absent are "none".
bool ObjectOrNone(const Json::Value& data, const char* key) {
  const Json::Value& v = data[key];
  return v.isNull() || v.isObject();
}

}  // namespace

// The clock is shared by all workers in the process, not kept per object. Passing an empty
// function brings back the system time.
void DocBServerWorker::SetClock(std::function<int64_t()> nowMs) {
  std::lock_guard<std::mutex> lock(g_clockMutex);
  g_clock = std::move(nowMs);
}

// Fetches one page of changes above afterUsn. updateCount, chunkHighUsn and out are written only
// after the whole page has been accepted, so after a false return the caller can repeat the
// request from the same afterUsn.
bool DocBServerWorker::GetSyncChunk(long long afterUsn, int maxEntries, long long& updateCount,
                                    long long& chunkHighUsn, DocumentList& out) {
  if (!m_curl) return false;
  if (!DocAccountHelper::instance().m_localUser) {
    OLOG_ERROR("no account record");
    return false;
  }
  const std::string& url = DocURL::instance().m_getSyncChunkUrl;
  // The server is pinned to this spacing.
  const std::string body =
      SFormat("{{ \"type\":{0}, \"afterUsn\":{1}, \"maxEntries\":{2}}", kDocumentSyncType, afterUsn, maxEntries);
  std::string replyText;
  bool threw = false;
  if (!TryPost(url, body, replyText, threw)) {
    if (!threw) OLOG_ERROR("http fail");
    return false;
  }
  Json::Value reply;
  std::string errors;
  if (!SystemTool::ReplyEnvelope::Parse(replyText, reply, errors)) {
    OLOG_ERROR("parse json fail");
    return false;
  }
  if (!CheckResCode(reply, url)) return false;
  return DocGuarded(__func__, false, [&] {
    // A page that cannot be read fails: ending the feed here would skip every later change.
    const Json::Value& data = reply["data"];
    if (!data.isObject()) {
      OLOG_ERROR("getSyncChunk has no data object");
      return false;
    }
    int64_t count = 0;
    int64_t high = 0;
    if (!Tool::GetInt64Json(&data, "updateCount", count) || !Tool::GetInt64Json(&data, "chunkHighUsn", high) ||
        data["type"].isNull()) {
      OLOG_ERROR("getSyncChunk without updateCount, chunkHighUsn or type");
      return false;
    }
    if (!ObjectOrNone(data, "remove") || !ObjectOrNone(data, "delete")) {
      OLOG_ERROR("getSyncChunk remove or delete is not an object");
      return false;
    }
    if (count < high) {
      OLOG_ERROR("updateCount < chunkHighUsn");
      return false;
    }
    // Without progress the caller would ask for the same page for ever.
    if (high <= afterUsn && high < count) {
      OLOG_ERROR("chunkHighUsn %lld is not above afterUsn %lld", static_cast<long long>(high), afterUsn);
      return false;
    }

    DocumentList page;
    // The order decides when a guid appears in several lists: IsValidElement keeps the first one
    // it accepts, so live wins over gone and gone over recycled.
    FormattingCloudElementArray(data, "documents", IElement::kDeletedLive, page);
    if (!data["delete"].isNull())
      FormattingCloudElementArray(data["delete"], "documents", IElement::kDeletedGone, page);
    if (!data["remove"].isNull())
      FormattingCloudElementArray(data["remove"], "documents", IElement::kDeletedRecycled, page);

    // A live document may carry a USN above the reported high. With high 110 and a live document
    // at 115 the position becomes 115. Without live documents liveHigh stays -1 and changes
    // nothing.
    int64_t liveHigh = -1;
    for (const auto& d : page)
      if (d->deleted == IElement::kDeletedLive && d->updateSequenceNum > liveHigh) liveHigh = d->updateSequenceNum;
    if (liveHigh > high) high = liveHigh;

    updateCount = count;
    chunkHighUsn = high;
    // splice moves the list nodes to the end of out without copying, and keeps what the caller
    // already had there.
    out.splice(out.end(), page);
    return true;
  });
}

// Parses one list of the reply and appends the documents worth keeping. False means there is no
// account or no such array, and nothing is added; an empty array is true.
bool DocBServerWorker::FormattingCloudElementArray(const Json::Value& parent, const std::string& key, int deleted,
                                                   DocumentList& out) {
  // The shared_ptr copy keeps this record alive even if Init replaces m_localUser during the loop.
  const std::shared_ptr<User> user = DocAccountHelper::instance().m_localUser;
  if (!user || !parent.isObject() || !parent[key].isArray()) return false;
  User& account = *user;
  for (const Json::Value& object : parent[key]) {
    std::shared_ptr<Document> d = FreshDocument();
    d->FormattingCloudJson(&object, deleted);
    // The account's lastSyncTime moves up to the latest one seen, including those of documents the
    // next line drops.
    if (account.lastSyncTime < d->lastSyncTime) account.lastSyncTime = d->lastSyncTime;
    // The USN test has to come first, since IsValidElement records the guid. Swapped, an already
    // known document would block a later entry with the same guid.
    if (d->updateSequenceNum > account.documentUSN && IsValidElement(d)) out.push_back(d);
  }
  return true;
}

// Not a pure check: an accepted guid goes into m_syncGUIDS, so asking again for the same document
// gives false. A refused one is not recorded.
bool DocBServerWorker::IsValidElement(std::shared_ptr<Document> element) {
  if (!element) return false;
  // The guid names the document's folder later.
  if (!SystemTool::IO::IsSafePathElement(element->guid)) {
    OLOG_WARN("refused document guid of %d bytes", static_cast<int>(element->guid.size()));
    return false;
  }
  if (m_syncGUIDS.count(element->guid)) return false;
  if (element->deleted != IElement::kDeletedRecycled) {
    m_syncGUIDS.insert(element->guid);
    return true;
  }
  using SystemTool::Clock::DateRegion;
  using SystemTool::Clock::DateTime;
  const DateTime changed = DateTime::FromMsTime_t(element->updateTime, DateRegion::Local);
  // Age counts from local midnight of the day of change. For a document changed at 23:00, 59 days
  // and 1 hour later make 60 full days from that midnight, so it is refused, provided no clock
  // change lies between.
  const DateTime midnight(DateRegion::Local, changed.year, changed.month, changed.day, 0, 0, 0, 0);
  const int64_t days = (NowMs() - midnight.ToMsTime_t()) / kMsPerDay;
  if (days >= kRecycleKeptDays) {
    char date[16];
    std::snprintf(date, sizeof date, "%04u-%02u-%02u", changed.year, changed.month, changed.day);
    OLOG_WARN("filter logic delete guid :%s ,date : %s ,over %d days", element->guid, std::string(date),
              static_cast<int>(days));
    return false;
  }
  m_syncGUIDS.insert(element->guid);
  return true;
}

// Walks the listing downwards page by page, each time asking below the lowest USN received. An
// error on a later page just ends the walk, so true means that something was collected, not that
// the listing is complete.
bool DocBServerWorker::GetBeforeSyncChunk(long long beforeUsn, int maxEntries, DocumentList& out) {
  out.clear();
  long long next = 0;
  for (;;) {
    const bool more = GetBeforeSyncChunkImpl(beforeUsn, maxEntries, out, next);
    if (!more) break;
    // A page that does not go lower would be asked for again without end.
    if (next >= beforeUsn) {
      OLOG_WARN("getList did not go below %lld", beforeUsn);
      break;
    }
    beforeUsn = next;
  }
  return !out.empty();
}

bool DocBServerWorker::GetBeforeSyncChunkImpl(long long beforeUsn, int maxEntries, DocumentList& out,
                                              long long& next) {
  if (!m_curl) return false;
  return DocGuarded(__func__, false, [&] {
    Json::Value request(Json::objectValue);
    // The cast picks jsoncpp's own 64-bit type; a plain long long can be ambiguous among its
    // constructors where the two types differ.
    request["beforeUsn"] = static_cast<Json::Int64>(beforeUsn);
    request["maxEntries"] = maxEntries;
    request["sortField"] = kListSortField;
    request["sortType"] = kListSortType;
    Json::Value reply;
    if (!PostForList(DocURL::instance().m_documentGetListUrl, request, reply)) return false;
    const Json::Value& data = reply["data"];
    bool any = false;
    for (const Json::Value& object : data) {
      std::shared_ptr<Document> d = FreshDocument();
      // Absent or of another type: 0 or empty, as on a fresh element.
      d->FormattingCloudJson(&object, IElement::kDeletedRecycled);
      // This replaces the state passed to the parser with the one the entry itself reports.
      int32_t deleted = IElement::kDeletedRecycled;
      Tool::GetIntJson(&object, "deleted", deleted);
      d->deleted = deleted;
      d->localDataStatus = IElement::kStatusClean;
      // Only a known deletion state is turned into a status, by counting down from kCloudRecycled;
      // any other number leaves the document clean.
      if (deleted >= IElement::kDeletedGone && deleted <= IElement::kDeletedLive)
        d->localDataStatus = Document::kCloudRecycled - deleted;
      // The first entry overwrites next, since a minimum taken with the 0 it starts from would
      // stay 0. Entries 90, 80, 85 give 90, then 80, then 80.
      next = any ? std::min<long long>(next, d->updateSequenceNum) : d->updateSequenceNum;
      any = true;
      out.push_back(d);
    }
    // An empty page is the regular end of the listing and looks the same to the caller as a failed
    // request.
    return any;
  });
}

}  // namespace SyncService
