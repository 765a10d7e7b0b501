// Error replies of the business server can carry the user's notes and to-dos: the log file gets
// their envelope code and msg and their length, never their body.
#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/ToDo/Business/ToDoBusinessClient.h"
#include "tests/Plugins/MemoWeave/support/NotePassCloud.h"

using namespace SyncService;
using standin::cloud::CloudFault;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

// Plain ASCII without quotes or backslashes, so JSON writes it unchanged and a plain substring
// search of the log finds it.
const char* const kMarker = "MARKER-my-private-note-text";

class ReplyLogs : public notetest::NotePassCloud {};

// An envelope whose data holds the marker, as a note or to-do in a reply would.
CloudFault MarkedEnvelope(int code) {
  // Both lists are filled, so one envelope serves the note calls and the to-do call alike.
  // Appending to a member that does not exist yet turns it into an array, which is why index 0 is
  // valid right after each append.
  CloudFault f;
  f.replaceEnvelope = true;
  f.envelopeCode = code;
  f.envelopeMsg = "refused";
  f.envelopeData = Json::Value(Json::objectValue);
  f.envelopeData["toDos"].append(Json::Value(Json::objectValue));
  f.envelopeData["toDos"][0]["content"] = kMarker;
  f.envelopeData["notes"].append(Json::Value(Json::objectValue));
  f.envelopeData["notes"][0]["title"] = kMarker;
  return f;
}

TEST_F(ReplyLogs, ErrorBodiesNeverReachTheLog) {
  NoteBusinessClient& notes = MakeClient(false);
  ToDoBusinessClient todos;
  ASSERT_TRUE(todos.InitCurl(false));
  // Each of these calls makes its own output variables, so nothing one row receives is carried
  // into the next; only the client is shared.
  auto chunk = [&notes] {
    std::list<std::shared_ptr<IElement>> elements;
    int64_t count = 0, high = 0;
    return notes.SyncGetSyncChunk(BusinessClientModule::NoteSync, 0, 10, count, high, &elements);
  };
  auto noteCombine = [&notes] {
    std::list<std::shared_ptr<IElement>> packet;
    int64_t count = 0;
    int32_t code = 0;
    std::string response;
    return notes.SyncCombineSync(count, &packet, code, response);
  };
  auto todoCombine = [&todos] {
    ToDoList packet;
    int64_t count = 0;
    int32_t code = 0;
    std::string response;
    return todos.SyncCombineSync(count, packet, code, response);
  };
  auto total = [&notes] {
    int32_t n = 0;
    return notes.NoteGetTotalNum(n);
  };
  // The path must be the one that the row's call requests, or the fault is never met. The shape
  // edits a ready envelope with code 1001 and msg "refused": removing "code" leaves only the msg
  // to report, hence "not code. msg:refused ", while an empty shape keeps both, hence
  // "res:code:1001 msg:refused ".
  struct Row {
    const char* name;
    const char* path;
    std::function<void(CloudFault&)> shape;
    std::function<bool()> call;
    const char* logged;  // what the record does say
  } rows[] = {
      {"HTTP 500 with an envelope", paths::kSyncChunk, [](CloudFault& f) { f.transport.status = 500; }, chunk,
       "code:1001 msg:refused "},
      {"a body that does not parse", paths::kSyncChunk, [](CloudFault& f) { f.transport.malformedBody = true; },
       chunk, "Failed to format json: "},
      {"an array root", paths::kSyncChunk, [](CloudFault& f) { f.nonObjectRoot = true; }, chunk, "not code. "},
      {"no code", paths::kSyncChunk, [](CloudFault& f) { f.removeMember = "code"; }, chunk, "not code. msg:refused "},
      {"code as text", paths::kSyncChunk, [](CloudFault& f) { f.codeAsText = true; }, chunk,
       "json.code not an integer. msg:refused "},
      {"a refused note upload", paths::kCombineSync, [](CloudFault&) {}, noteCombine, "res:code:1001 msg:refused "},
      {"a refused to-do upload", paths::kCombineSync, [](CloudFault&) {}, todoCombine, "res:code:1001 msg:refused "},
      {"a count without code", paths::kTotalNum, [](CloudFault& f) { f.removeMember = "code"; }, total,
       "not code. msg:refused "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Several rows use the same path, so each starts without the faults of the one before.
    cloud.ClearFaults();
    // Built anew for each row, because a shape changes it in place: a removed "code" would
    // otherwise still be missing in the next row.
    CloudFault fault = MarkedEnvelope(1001);
    row.shape(fault);
    cloud.SetFault(row.path, fault, -1);
    EXPECT_FALSE(row.call());
    // Shows that the failure was recorded at all; without a record, a log free of the marker would
    // prove nothing.
    EXPECT_TRUE(notetest::LogHas(row.logged)) << row.logged;
  }
  // Logged after all the rows: once this line is found, the text read below reaches past their
  // records. The check is an ASSERT because the search for the marker would also succeed on an
  // empty log.
  const std::string end = "reply log check ends";
  OLOG_INFO("%s", end);
  ASSERT_TRUE(notetest::LogHas(end));
  const std::string log = notetest::LogText();
  EXPECT_EQ(log.find(kMarker), std::string::npos);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
