/*
 * Gathers counts, settings and purge results for notes, to-dos and documents into JSON usage
 * events and passes them to the sync controller. Most push methods format an event and queue it;
 * PopData, run by the control block's minute event, empties the queue into Send. The two
 * recycle-bin purges and the note-content event skip the queue, and a sync failure goes to the
 * controller as plain arguments. Init has to fill the tables and the controller before a push can
 * deliver anything; RegistertoTimer ties DailyTask and PopData to the events.
 */
#include "Plugins/MemoWeave/Report/NoteReportWorker.h"

#include <exception>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <json/json.h>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "Plugins/MemoWeave/Common/Model/DocumentDBModule.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteDBModule.h"
#include "Plugins/MemoWeave/ToDo/Model/ToDoDBModule.h"
#include "base/LogHeader.h"
#include "base/Sync/ISyncController.h"
#include "base/Sync/UsageEvent.h"

namespace SyncService {

namespace {

// Entries of one "W688|10304" event.
const Json::ArrayIndex kStatisticsBatch = 50;

}  // namespace

// State behind the worker. queueMutex guards queue alone; the other members are written by the
// constructor, Init, RegistertoTimer and Unregister without a lock, so those calls must not
// overlap with pushes from another thread.
class NoteReportWorkerPrivate {
 public:
  std::string Formatting(const std::string& eventId, ReportType type, const Json::Value& value, std::int32_t dayFlag);
  void Queue(const std::string& eventId, ReportType type, const Json::Value& value, std::int32_t dayFlag);
  void Send(const std::string& text);
  std::int64_t NowSeconds();
  void Unregister();

  NoteControlInfo* controlInfo = nullptr;
  // Taken from controlInfo in Init and not owned; while it is null, Send drops what it is given.
  ISyncController* controller = nullptr;
  std::mutex queueMutex;
  std::list<std::string> queue;
  std::unique_ptr<NoteDBModule> noteTable;
  std::unique_ptr<ToDoDBModule> todoTable;
  std::unique_ptr<DocumentDBModule> documentTable;
  // When empty, NowSeconds falls back to Tool::GetCurTime.
  std::function<std::int64_t()> nowSeconds;
  // Registrations on the control block's events; -1 while there is none.
  std::int32_t dayEventId = -1;
  std::int32_t minuteEventId = -1;
};

std::int64_t NoteReportWorkerPrivate::NowSeconds() { return nowSeconds ? nowSeconds() : Tool::GetCurTime(); }

// The time is taken here and turned into milliseconds (1700000000 becomes 1700000000000), so a
// queued event carries the moment it was built, not the moment it is sent.
std::string NoteReportWorkerPrivate::Formatting(const std::string& eventId, ReportType type, const Json::Value& value,
                                                std::int32_t dayFlag) {
  return SystemTool::WriteUsageEvent(eventId, static_cast<std::int32_t>(type), NowSeconds() * 1000, value, dayFlag) +
         "\n";
}

void NoteReportWorkerPrivate::Queue(const std::string& eventId, ReportType type, const Json::Value& value,
                                    std::int32_t dayFlag) {
  // Formatted before the lock is taken, so other threads wait for the push_back alone.
  std::string text = Formatting(eventId, type, value, dayFlag);
  std::lock_guard<std::mutex> lock(queueMutex);
  queue.push_back(std::move(text));
}

void NoteReportWorkerPrivate::Send(const std::string& text) {
  // A text dropped here is gone for good, because PopData has already taken it out of the queue.
  if (!controller) {
    OLOG_ERROR("no controller, report dropped");
    return;
  }
  controller->Report(text);
}

void NoteReportWorkerPrivate::Unregister() {
  if (!controlInfo) return;
  // Remove waits for a running Fire, so no callback into this worker runs afterwards.
  if (dayEventId != -1) controlInfo->GetEveryDayEvent().Remove(dayEventId);
  if (minuteEventId != -1) controlInfo->GetEveryMinuteEvent().Remove(minuteEventId);
  // Reset so that a later call, from RegistertoTimer or the destructor, does not remove the same
  // registration twice.
  dayEventId = -1;
  minuteEventId = -1;
}

NoteReportWorker::NoteReportWorker() : d(std::make_unique<NoteReportWorkerPrivate>()) {}

NoteReportWorker::NoteReportWorker(std::function<std::int64_t()> nowSeconds)
    : d(std::make_unique<NoteReportWorkerPrivate>()) {
  d->nowSeconds = std::move(nowSeconds);
}

NoteReportWorker::~NoteReportWorker() {
  // The callbacks hold a bare this, so they must be gone before the members are destroyed.
  d->Unregister();
  // Cleared only while the control block still points at this worker; another one set in the
  // meantime stays in place.
  if (d->controlInfo && d->controlInfo->GetNoteReportWorker() == this) d->controlInfo->SetNoteReportWorker(nullptr);
}

IUsageReport* NoteReportWorker::GetUsageReport() { return this; }

// Needed before the first push: until then the pushes that read a table return without an event,
// and Send has no controller. The control block is dereferenced at once, so it must already exist.
bool NoteReportWorker::Init() {
  d->noteTable = std::make_unique<NoteDBModule>();
  d->todoTable = std::make_unique<ToDoDBModule>();
  d->documentTable = std::make_unique<DocumentDBModule>();
  d->controlInfo = NoteControlInfo::GetInstance();
  d->controller = d->controlInfo->GetSyncController();
  return true;
}

void NoteReportWorker::RegistertoTimer() {
  if (!d->controlInfo) d->controlInfo = NoteControlInfo::GetInstance();
  // Old registrations go first, so a repeated call leaves one callback per event and the daily
  // task does not run twice.
  d->Unregister();
  d->dayEventId = d->controlInfo->GetEveryDayEvent().Add([this] { DailyTask(); });
  d->minuteEventId = d->controlInfo->GetEveryMinuteEvent().Add([this] { PopData(); });
}

// The order shows in the numbers: the counts of 10074 to 10076 are taken before 10173 and 10174
// purge, while 10304 reads the notes after the purge. An exception that leaves one push skips
// those behind it.
void NoteReportWorker::DailyTask() {
  OLOG_INFO("report info(day)");
  PushW688_10074();
  PushW688_10075();
  PushW688_10076();
  PushW688_10077();
  PushW688_10079();
  PushW688_10173();
  PushW688_10174();
  PushW688_10304();
}

void NoteReportWorker::PopData() {
  std::list<std::string> texts;
  {
    // The swap keeps the lock short. Report then runs outside it, so a slow controller does not
    // hold up pushes, and one that calls back into PushData does not block on this non-recursive
    // mutex. Texts queued meanwhile wait for the next call.
    std::lock_guard<std::mutex> lock(d->queueMutex);
    texts.swap(d->queue);
  }
  for (const auto& text : texts) d->Send(text);
}

void NoteReportWorker::PushW688_10074() {
  // Without a table no event is queued, rather than one full of zeros.
  if (!d->noteTable) return;
  NoteDBModule& notes = *d->noteTable;
  Json::Value value(Json::objectValue);
  value["all_num"] = notes.GetAllNumW688_10074();
  value["top_num"] = notes.GetTopNumW688_10074();
  value["ide_num"] = notes.GetIdeNumW688_10074();
  value["imp_num"] = notes.GetImpNumW688_10074();
  value["cus_num"] = notes.GetCusNumW688_10074();
  value["back_num"] = notes.GetBackNumW688_10074();
  // Filled through references; a level the call leaves alone is reported as 0.
  std::int32_t one = 0, two = 0, three = 0;
  notes.GetNotebookLevelNum(one, two, three);
  value["one_level_num"] = one;
  value["two_level_num"] = two;
  value["three_level_num"] = three;
  value["AI_num"] = notes.GetAINumW688_10074();
  value["meeting_num"] = notes.GetMeetingNumW688_10074();
  d->Queue("W688|10074", ReportTypeUsage, value, 1);
}

void NoteReportWorker::PushW688_10075() {
  if (!d->todoTable) return;
  Json::Value value(Json::objectValue);
  value["all_num"] = d->todoTable->GetAllNumW688_10075();
  value["alr_num"] = d->todoTable->GetAlrNumW688_10075();
  d->Queue("W688|10075", ReportTypeUsage, value, 1);
}

void NoteReportWorker::PushW688_10076() {
  if (!d->noteTable || !d->documentTable) return;
  Json::Value value(Json::objectValue);
  value["note_num"] = d->noteTable->GetNoteNumW688_10076();
  value["file_num"] = d->documentTable->GetDocNumW688_10076();
  d->Queue("W688|10076", ReportTypeUsage, value, 1);
}

void NoteReportWorker::PushW688_10077() {
  NoteDisplaySettings settings;
  // These values are reported when there is no controller or when it throws before changing them;
  // the event is queued in either case.
  settings.hideState = 0;
  settings.listSort = 0;
  settings.displayWordNum = 1;
  settings.syncState = 0;
  settings.defaultWordSize = 14;
  settings.encNoteDisplay = 1;
  // An exception that got out of here would end DailyTask early, and with it the purges and
  // statistics that follow.
  try {
    std::string openId;
    AccountHelper* account = d->controlInfo ? d->controlInfo->GetAccountHelper() : nullptr;
    if (account) openId = account->GetOpenID();
    if (d->controller) d->controller->GetNoteDisplaySettings(openId, settings);
  } catch (const std::exception& e) {
    OLOG_WARN("note display settings failed:%s", e.what());
  } catch (...) {
    OLOG_WARN("note display settings failed: unknown exception");
  }
  Json::Value value(Json::objectValue);
  value["hide_state"] = settings.hideState;
  value["list_sort"] = settings.listSort;
  value["display_word_num"] = settings.displayWordNum;
  value["sync_state"] = settings.syncState;
  value["default_word_size"] = settings.defaultWordSize;
  value["enc_note_display"] = settings.encNoteDisplay;
  d->Queue("W688|10077", ReportTypeUsage, value, 1);
}

void NoteReportWorker::PushW688_10078() { d->Queue("W688|10078", ReportTypeUsage, Json::Value(), 0); }

void NoteReportWorker::PushW688_10079() {
  SyncUserInfo info;
  bool filled = d->controlInfo ? d->controlInfo->GetUserInfo(info) : false;
  Json::Value value(Json::objectValue);
  // 1 needs both a successful GetUserInfo and noteSyncOn, so a failed read looks the same as sync
  // switched off.
  value["state"] = filled && info.noteSyncOn ? 1 : 0;
  d->Queue("W688|10079", ReportTypeUsage, value, 1);
}

void NoteReportWorker::PushW688_10173() {
  if (!d->noteTable) return;
  std::list<std::shared_ptr<Note>> notes;
  d->noteTable->GetRecyclebinNotes(notes);
  if (notes.empty()) return;
  const std::int64_t now = d->NowSeconds() * 1000;
  OLOG_INFO("current timestamp:%s", std::to_string(now));
  Json::Value list(Json::arrayValue);
  for (const auto& note : notes) {
    if (!note) continue;
    // Both times are in milliseconds. A note whose age equals the interval stays, as does one with
    // an updateTime in the future, since the difference is then negative. A dirty note stays
    // however old it is.
    if (now - note->updateTime <= NoteControlInfo::notePhysicallyDeleteInterval || note->dirty != 0) continue;
    // The call gets a copy, so the guid listed below is the note's own whatever happens to the
    // argument.
    std::string guid = note->guid;
    // Only a note whose deletion was stored counts as purged.
    if (!d->noteTable->NoteSetPhysicallyDelete(guid)) {
      OLOG_ERROR("purge of a recycle-bin note failed");
      continue;
    }
    list.append(note->guid + "," + note->title);
    OLOG_SENSITIVE("note:%s title:%s updatetime:%s", note->guid, note->title, std::to_string(note->updateTime));
  }
  if (list.empty()) return;
  Json::Value value(Json::objectValue);
  value["Notes"] = list;
  // Sent at once: the notes are already purged, so a text lost with the queue could not be rebuilt
  // by a later run.
  d->Send(d->Formatting("W688|10173", ReportTypeUsage, value, 1));
}

// Follows the steps of PushW688_10173 on the document table: same age limit, same exception for
// dirty entries, and only stored deletions are listed and sent.
void NoteReportWorker::PushW688_10174() {
  if (!d->documentTable) return;
  std::list<std::shared_ptr<Document>> documents;
  d->documentTable->GetRecyclebinDocuments(documents);
  if (documents.empty()) return;
  const std::int64_t now = d->NowSeconds() * 1000;
  OLOG_INFO("current timestamp:%s", std::to_string(now));
  Json::Value list(Json::arrayValue);
  for (const auto& document : documents) {
    if (!document) continue;
    if (now - document->updateTime <= NoteControlInfo::notePhysicallyDeleteInterval || document->dirty != 0)
      continue;
    if (!d->documentTable->DocumentSetPhysicallyDelete(document->guid)) {
      OLOG_ERROR("purge of a recycle-bin document failed");
      continue;
    }
    list.append(document->guid + "," + document->name);
    OLOG_SENSITIVE("document:%s name:%s updatetime %s", document->guid, document->name,
                   std::to_string(document->updateTime));
  }
  if (list.empty()) return;
  Json::Value value(Json::objectValue);
  value["Documents"] = list;
  d->Send(d->Formatting("W688|10174", ReportTypeUsage, value, 1));
}

void NoteReportWorker::PushW688_10304() {
  if (!d->noteTable) return;
  std::list<std::shared_ptr<Note>> notes;
  d->noteTable->GetAllNote(notes);
  if (notes.empty()) return;
  Json::Value value;
  for (const auto& note : notes) {
    if (!note || note->deleted == -1) continue;
    const Note4* current = dynamic_cast<const Note4*>(note.get());
    // Only a Note4 carries the fields read below; other notes are left out of the statistics.
    if (!current) continue;
    // The full batch is queued when one more note arrives, not when it fills up. 120 counted notes
    // give events of 50, 50 and 20, and exactly 50 give one event with no empty one behind it. The
    // isObject test comes first because value is null before the first entry.
    if (value.isObject() && value["info"].size() >= kStatisticsBatch) {
      d->Queue("W688|10304", ReportTypeUsage, value, 1);
      value = Json::Value();
    }
    Json::Value entry(Json::objectValue);
    entry["if_AI"] = current->isAiNote;
    entry["if_meet"] = current->type == 7 ? 1 : 0;
    value["info"].append(entry);
  }
  d->Queue("W688|10304", ReportTypeUsage, value, 1);
}

void NoteReportWorker::PushW688_10085(std::int32_t moduleId, bool result, std::int32_t errorCode) {
  Json::Value value(Json::objectValue);
  value["result"] = result ? 1 : 0;
  value["moduleID"] = moduleId;
  value["errorCode"] = errorCode;
  d->Queue("W688|10085", ReportTypeUsage, value, 1);
}

// Goes straight to the controller on the caller's thread, without the queue or the event format.
void NoteReportWorker::PushW688_10259(const std::string& module, std::int32_t code, const std::string& detail) {
  if (!d->controller) {
    OLOG_ERROR("no controller, failure report dropped");
    return;
  }
  d->controller->ReportSyncFailure(module, code, detail);
}

// Describes one note's content by counting markup in its text and asking the note table for the
// rest; without a table those three numbers are 0.
void NoteReportWorker::PushW688_11_12_12(std::shared_ptr<Note> note, std::int32_t operation) {
  if (!note) {
    OLOG_ERROR("no note to report");
    return;
  }
  std::string guid = note->guid;
  const std::string& content = note->contentNote;
  Json::Value value(Json::objectValue);
  // A colour text shorter than 3 characters counts as no background: an empty one gives 2, a
  // seven-character one gives 1.
  value["if_bac"] = note->bgColor.size() < 3 ? 2 : 1;
  // Closing tags are counted, so an element adds one whatever attributes its opening tag has.
  value["pic_num"] = Tool::StringNumber(content, "</tnote-image>");
  value["vol_size"] = d->noteTable ? d->noteTable->GetResourceVol(guid) : 0;
  // This is the length in bytes with the markup included, not the number of visible characters.
  value["cha_num"] = static_cast<Json::UInt64>(content.size());
  value["for_num"] = d->noteTable ? d->noteTable->GetTableNumber(guid) : 0;
  value["gra_num"] = Tool::StringNumber(content, "type=\"tuya\"");
  value["rec_num"] = Tool::StringNumber(content, "</tnote-audio>");
  value["puz_num"] = 0;
  value["enc_num"] = d->noteTable ? d->noteTable->GetResourceNumber(guid) : 0;
  value["vid_num"] = Tool::StringNumber(content, "</tnote-video>");
  // Operation 1 stays 1; every other value is reported as 2.
  value["ope_type"] = operation == 1 ? 1 : 2;
  d->Send(d->Formatting("W688|11|12|12", ReportTypeNoteContent, value, 0));
}

// Takes a finished text and adds nothing, so the newline that Formatting would append is up to the
// caller. The text is copied and the caller's string stays as it was.
void NoteReportWorker::PushData(std::string& text) {
  std::lock_guard<std::mutex> lock(d->queueMutex);
  d->queue.push_back(text);
}

}  // namespace SyncService
