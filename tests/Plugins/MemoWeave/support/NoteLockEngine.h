#pragma once
// Locked notes, the quitting pass and single-note requests over the stand-in cloud: local copies
// of cloud notes with a lock and an edit, counts of log lines, and the cloud's notes.
#include <gtest/gtest.h>
#include <json/json.h>

#include <set>
#include <string>
#include <vector>

#include "base/SqlText.h"
#include "tests/Plugins/MemoWeave/support/NotePassEngine.h"

namespace notetest {

// Far enough apart for the content rule to see two edits.
constexpr std::int64_t kOldContentTime = 1700000000000;
constexpr std::int64_t kNewContentTime = kOldContentTime + 3600000;

class NoteLockEngine : public NotePassEngine {
 public:
  // A cloud note of the account with its content; its USN.
  std::int64_t SeedNote(const std::string& guid, const std::string& title, const std::string& content,
                        std::int64_t contentTime = kOldContentTime, int deleted = 1) {
    Json::Value note(Json::objectValue);
    note["guid"] = guid;
    note["title"] = title;
    note["noteBookGuid"] = "nb";
    note["content"] = content;
    note["deleted"] = deleted;
    note["contentUpdateTime"] = static_cast<Json::Int64>(contentTime);
    note["attrUpdateTime"] = static_cast<Json::Int64>(contentTime);
    note["updateTime"] = static_cast<Json::Int64>(contentTime);
    return Seed("notes", note, guid);
  }

  // The local copy of a note as a pass wrote it at usn, then edited locally (dirty, an update,
  // a newer content time) and locked as given.
  void PutEditedCopy(const std::string& guid, std::int64_t usn, const std::string& content, int syncLock,
                     bool dirty = true) {
    auto note = CloudNote(guid);
    note->updateSequenceNum = usn;
    note->contentNote = content;
    note->contentUpdateTime = dirty ? kNewContentTime : kOldContentTime;
    note->attrUpdateTime = note->contentUpdateTime;
    note->updateTime = note->contentUpdateTime;
    ASSERT_TRUE(noteDB->WriteCloudElementLocally(note)) << guid;
    Cli("update Note set ex2 = '" + std::to_string(kOldContentTime) + "', syncLock = " + std::to_string(syncLock) +
        (dirty ? ", dirty = 1, localDataStatus = 2" : ", dirty = 0, localDataStatus = 0") + " where guid = " +
        SystemTool::SqlText::Literal(guid) + ";");
  }

  // Log lines holding exactly this record text; waits for the logger's thread to reach at least
  // `atLeast` of them.
  int LogLines(const std::string& record, int atLeast = 0) {
    const std::string wanted = "[" + record + "]";
    auto count = [&] { return Occurrences(LogText(), wanted); };
    WaitUntil([&] { return count() >= atLeast; }, 30000);
    return count();
  }

  // Guids of the notes in the stand-in's store.
  std::set<std::string> CloudNoteGuids() {
    std::set<std::string> out;
    const Json::Value snapshot = cloud.Snapshot(seedAccount);
    for (const auto& note : snapshot["sync"][std::to_string(kNotes)]["notes"])
      out.insert(note["guid"].asString());
    return out;
  }
};

}  // namespace notetest
