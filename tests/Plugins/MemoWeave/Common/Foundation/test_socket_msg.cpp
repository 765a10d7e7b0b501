/*
 * Checks the JSON text that SocketMsg builds for replies and change notices, against exact
 * literals or against python3, which parses the output and writes it again in canonical form.
 * Equal text then means the output was canonical already. Task ids come from the static
 * SocketMsg::counter, which messages share across tests, so a test that names exact ids sets the
 * counter first. The last test ties message name constants to their spelling.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/DocNoteMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/NoteMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/SocketMsg.h"
#include "Plugins/MemoWeave/Common/Foundation/SyncNoteMsg.h"
#include "Plugins/MemoWeave/Common/Model/Document.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// The canonical form: python3's json.dumps with sorted keys, compact separators, UTF-8 as is.
std::string PythonCanonical(const std::string& text) {
  std::string out;
  // The text goes in on stdin and comes back on stdout. Python's binary buffers are used on both
  // sides, so its text layer cannot change the encoding or the line ends.
  const int rc = testsupport::RunProgram(
      {"python3", "-c",
       "import json,sys\n"
       "v = json.loads(sys.stdin.buffer.read().decode('utf-8'))\n"
       "sys.stdout.buffer.write(json.dumps(v, sort_keys=True, separators=(',',':'), "
       "ensure_ascii=False).encode('utf-8'))\n"},
      &out, text);
  EXPECT_EQ(rc, 0) << text;
  return out;
}

// Mixes characters that JSON must escape (quote, backslash, control codes) with ones that stay as
// they are (Chinese, DEL, slash). Keep the space after \x1f: a hex escape swallows the hex digits
// that follow it, so the "de" of "del" would join it.
const std::string kAwkward = "quote\" back\\slash \xE4\xB8\xAD\xE6\x96\x87 tab\t nl\n cr\r bs\b ff\f ctl\x01\x1f del\x7f /";

TEST(SocketMsg, ReplyAndNoticeAreCanonicalJson) {
  REQUIRE_PROGRAM("python3");
  SocketMsg reply;
  // The exdata has z before a. It travels as a string inside the reply, so the sorted key order
  // applies to the reply around it and not to its content.
  reply.Init("CMD_" + kAwkward, "{\"z\":1,\"a\":\"" + std::string("\xE4\xB8\xAD") + "\"}", {"r1", kAwkward},
             kAwkward, -3);
  const std::string r = reply.GetString();
  EXPECT_EQ(r, PythonCanonical(r));
  // kAwkward holds a real newline, so this passes because the newline is written as an escape and
  // the reply stays on one line.
  EXPECT_EQ(r.find('\n'), std::string::npos);
  EXPECT_NE(r.find("\xE4\xB8\xAD\xE6\x96\x87"), std::string::npos);  // UTF-8 copied, not \u-escaped

  SocketMsg notice("NOTICE", 42);
  notice.resMsg = kAwkward;
  notice.PushElement(NoteElementType::Note, "g\"1", 1);
  notice.PushElement(NoteElementType::Tag, "t" + kAwkward, 0);
  notice.PushElement(NoteElementType::Document, "d1", -1);
  // A notice carries exdata as JSON text inside JSON, so quotes in the ids are escaped twice. The
  // outer text is checked first, then the inner text after parsing has taken off one layer.
  const std::string n = notice.ToString("50%");
  EXPECT_EQ(n, PythonCanonical(n));
  const Json::Value v = Parse(n);
  const std::string exdata = v["msg"]["exdata"].asString();
  EXPECT_EQ(exdata, PythonCanonical(exdata));

  const std::string f = SocketMsg::Formatting(kAwkward, "", {}, " ", 0);
  EXPECT_EQ(f, PythonCanonical(f));
}

TEST(SocketMsg, ReplyShapeExact) {
  // One message takes one id: m gets 7 and the Formatting call below gets 8.
  SocketMsg::counter = 7;
  SocketMsg m;
  m.Init("CHECK_LOCAL_DATA_COMMON", "{\"a\":1}", {"x", "y"}, "ok", 0);
  EXPECT_EQ(m.GetString(),
            "{\"moduleId\":2,\"msg\":{\"cmd\":\"CHECK_LOCAL_DATA_COMMON\",\"exdata\":\"{\\\"a\\\":1}\","
            "\"recordIdTable\":[\"x\",\"y\"],\"resCode\":0,\"resMsg\":\"ok\",\"taskId\":7}}");
  EXPECT_EQ(SocketMsg::Formatting("C", "", {}, " ", 5),
            "{\"moduleId\":2,\"msg\":{\"cmd\":\"C\",\"exdata\":\"\",\"recordIdTable\":[],\"resCode\":5,"
            "\"resMsg\":\" \",\"taskId\":8}}");
}

// Covers what ToString puts into exdata: the text null when there is nothing to tell, the
// progress, or the pushed ids grouped by kind and status.
TEST(SocketMsg, ChangeNoticeCases) {
  SocketMsg::counter = 1;
  {
    SocketMsg m("N", 3);
    // For a notice, the exdata and record ids given to Init do not reach the output: exdata is the
    // text null and recordIdTable is empty. The 3 from the constructor shows up as
    // lastUpdateCount.
    m.Init("N", "ignored", {"never"}, "", 0);
    EXPECT_EQ(m.ToString(""),
              "{\"lastUpdateCount\":3,\"moduleId\":2,\"msg\":{\"cmd\":\"N\",\"exdata\":\"null\",\"progress\":\"\","
              "\"recordIdTable\":[],\"resCode\":0,\"resMsg\":\"\",\"taskId\":1}}");
  }
  {
    SocketMsg m("N", 0);
    // Without elements, a progress text that is not empty appears twice: in msg itself and as an
    // object inside exdata.
    const Json::Value v = Parse(m.ToString("10/20"));
    EXPECT_EQ(v["msg"]["exdata"].asString(), "{\"progress\":\"10/20\"}");
    EXPECT_EQ(v["msg"]["progress"].asString(), "10/20");
  }
  {
    SocketMsg m("N", 0);
    // Status 2 is none of 1, 0 and -1, so the id is dropped from exdata, yet hasElement still
    // turns true. The flag tells that a push was made, not that exdata has content.
    m.PushElement(NoteElementType::Note, "a", 2);
    EXPECT_TRUE(m.hasElement);
    EXPECT_EQ(Parse(m.ToString(""))["msg"]["exdata"].asString(), "null");
  }
  {
    // A document is grouped by its deleted field: a fresh Document goes to the plain list, 0 goes
    // under remove and -1 under delete. The pushes by id use the same scheme, with 1 for the plain
    // list. An id pushed twice, like nb, is listed twice.
    auto live = std::make_shared<Document>();
    live->guid = "live";
    auto bin = std::make_shared<Document>();
    bin->guid = "bin";
    bin->deleted = 0;
    auto gone = std::make_shared<Document>();
    gone->guid = "gone";
    gone->deleted = -1;
    SocketMsg m("N", 0);
    m.PushElement(live);
    m.PushElement(bin);
    m.PushElement(gone);
    m.PushElement(NoteElementType::Notebook, "nb", 1);
    m.PushElement(NoteElementType::Notebook, "nb", 1);
    m.PushElement(NoteElementType::ToDo, "td", 1);
    m.PushElement(NoteElementType::Resource, "rs", 0);
    EXPECT_EQ(Parse(m.ToString(""))["msg"]["exdata"].asString(),
              "{\"delete\":{\"documents\":[\"gone\"]},\"documents\":[\"live\"],\"noteBooks\":[\"nb\",\"nb\"],"
              "\"remove\":{\"documents\":[\"bin\"],\"resources\":[\"rs\"]},\"todos\":[\"td\"]}");
  }
}

TEST(SocketMsg, PushElementUIGroupsIntoCallersObject) {
  Json::Value ex;
  SocketMsg::PushElementUI(ex, NoteElementType::Note, 1, "n1");
  SocketMsg::PushElementUI(ex, NoteElementType::Note, -1, "n2");
  SocketMsg::PushElementUI(ex, NoteElementType::Tag, 0, "t1");
  // An unknown status, like the File type with a valid status below, adds nothing, not even an
  // empty group.
  SocketMsg::PushElementUI(ex, NoteElementType::Tag, 5, "ignored");
  SocketMsg::PushElementUI(ex, NoteElementType::File, 1, "file");
  Json::StreamWriterBuilder b;
  // An empty indentation makes JsonCpp write everything on one line, so the result can be compared
  // with a literal.
  b["indentation"] = "";
  EXPECT_EQ(Json::writeString(b, ex), "{\"delete\":{\"notes\":[\"n2\"]},\"notes\":[\"n1\"],\"remove\":{\"tags\":[\"t1\"]}}");
  // A caller's value that is not an object is left alone instead of throwing.
  Json::Value arr(Json::arrayValue);
  EXPECT_NO_THROW(SocketMsg::PushElementUI(arr, NoteElementType::Note, 1, "n"));
  EXPECT_EQ(arr.size(), 0u);
}

TEST(SocketMsg, TaskIdsConsecutiveAndWrap) {
  // The last id before the wrap is 2147483646. From 2147483645 the ids run 2147483645, 2147483646,
  // 1, 2, so neither 0 nor the largest int32 is handed out.
  SocketMsg::counter = 2147483645;
  SocketMsg a("A", 0);
  SocketMsg b;
  b.Init("B", "", {}, "", 0);
  EXPECT_EQ(Parse(a.ToString(""))["msg"]["taskId"].asInt(), 2147483645);
  EXPECT_EQ(Parse(b.GetString())["msg"]["taskId"].asInt(), 2147483646);
  EXPECT_EQ(Parse(SocketMsg::Formatting("C", "", {}, "", 0))["msg"]["taskId"].asInt(), 1);
  EXPECT_EQ(Parse(SocketMsg::Formatting("C", "", {}, "", 0))["msg"]["taskId"].asInt(), 2);
}

// Messages are built on many threads at once: no id may be handed out twice.
TEST(SocketMsg, TaskIdsUniqueAcrossThreads) {
  // The threads take 8 * 5000 = 40000 ids. The first 20001 run up to 2147483646 and the other
  // 19999 are 1 to 19999, so the wrap falls in the middle of the contention and the two ranges do
  // not overlap.
  SocketMsg::counter = 2147483646 - 20000;
  const int threads = 8, each = 5000;
  std::vector<std::vector<int32_t>> got(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      // Each thread appends to its own inner vector and the outer one was sized beforehand, so the
      // collecting itself needs no lock.
      for (int i = 0; i < each; ++i) got[t].push_back(SocketMsg::NextTaskId());
    });
  for (auto& th : pool) th.join();
  std::set<int32_t> all;
  for (const auto& v : got)
    for (int32_t id : v) {
      EXPECT_GT(id, 0);
      EXPECT_LT(id, 2147483647);
      all.insert(id);
    }
  // A set drops duplicates, so a single id handed out twice would leave fewer than 40000.
  EXPECT_EQ(all.size(), static_cast<size_t>(threads * each));
}

TEST(NoteMessageNames, ValuesEqualNames) {
  // The first of each pair is the constant's value, the second its name spelled out. Both are held
  // as std::string, so text is compared and not pointers. A new constant is checked only once it
  // is added here.
  const std::pair<std::string, std::string> names[] = {
      {NoteMsg::ACTIVE_DOWNLOAD_DOCUMENT, "ACTIVE_DOWNLOAD_DOCUMENT"},
      {NoteMsg::ACTIVE_DOWNLOAD_DOCUMENT_CANCEL, "ACTIVE_DOWNLOAD_DOCUMENT_CANCEL"},
      {NoteMsg::DOC_TAB_ACTIVE, "DOC_TAB_ACTIVE"},
      {NoteMsg::NOTE_RECYCLE_BIN_DATA_CHANGES, "NOTE_RECYCLE_BIN_DATA_CHANGES"},
      {NoteMsg::DOC_RECYCLE_BIN_DATA_CHANGES, "DOC_RECYCLE_BIN_DATA_CHANGES"},
      {NoteMsg::DOCUMENT_SYNC_PROGRESS, "DOCUMENT_SYNC_PROGRESS"},
      {NoteMsg::DOWNLOAD_DOCUMENT_RECYCLE_BIN_PROGRESS, "DOWNLOAD_DOCUMENT_RECYCLE_BIN_PROGRESS"},
      {NoteMsg::DOCUMENT_FIRST_SYNC, "DOCUMENT_FIRST_SYNC"},
      {NoteMsg::LOCAL_DOCUMENT_MODIFY, "LOCAL_DOCUMENT_MODIFY"},
      {NoteMsg::DOWNLOAD_DOCUMENT_START, "DOWNLOAD_DOCUMENT_START"},
      {NoteMsg::UPLOAD_DOCUMENT_START, "UPLOAD_DOCUMENT_START"},
      {NoteMsg::DOWNLOAD_DOCUMENT_SUCCESS, "DOWNLOAD_DOCUMENT_SUCCESS"},
      {NoteMsg::DOWNLOAD_DOCUMENT_FAILED, "DOWNLOAD_DOCUMENT_FAILED"},
      {NoteMsg::UPLOAD_DOCUMENT_SUCCESS, "UPLOAD_DOCUMENT_SUCCESS"},
      {NoteMsg::UPLOAD_DOCUMENT_FAILED, "UPLOAD_DOCUMENT_FAILED"},
      {NoteMsg::DOWNLOAD_DOCUMENT_RECYCLE_BIN_START, "DOWNLOAD_DOCUMENT_RECYCLE_BIN_START"},
      {NoteMsg::DOWNLOAD_DOCUMENT_RECYCLE_BIN_SUCCESS, "DOWNLOAD_DOCUMENT_RECYCLE_BIN_SUCCESS"},
      {NoteMsg::DOWNLOAD_DOCUMENT_RECYCLE_BIN_FAILED, "DOWNLOAD_DOCUMENT_RECYCLE_BIN_FAILED"},
      {SyncNoteMsg::NOTE_TAB_ACTIVE, "NOTE_TAB_ACTIVE"},
  };
  for (const auto& n : names) EXPECT_EQ(n.first, n.second);
  // The names are case sensitive.
  EXPECT_NE(std::string("doc_tab_active"), NoteMsg::DOC_TAB_ACTIVE);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
