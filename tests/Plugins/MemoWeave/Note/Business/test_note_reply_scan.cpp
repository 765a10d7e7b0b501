// The note API's replies read both ways: each reply as sent (the on-demand reading where it takes
// it) and the same reply behind a leading comment, which only jsoncpp accepts, so the client reads
// it the jsoncpp way. Records, results and counts must match; which way a reply went is checked too.
#include <gtest/gtest.h>

#include <cstdio>
#include <list>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include "Plugins/MemoWeave/Note/Business/NoteReplyScan.h"
#include "Plugins/MemoWeave/Note/Model/Note.h"
#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/NoteObject.h"
#include "Plugins/MemoWeave/Note/Model/Notebook.h"
#include "Plugins/MemoWeave/Note/Model/Resource.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "outside/standin/StandinServer.h"
#include "tests/Plugins/MemoWeave/support/NoteCloud.h"

using namespace SyncService;
using namespace notetest;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

using Elements = std::list<std::shared_ptr<IElement>>;
using Pairings = std::list<std::shared_ptr<NoteObject>>;

// Accepted by jsoncpp (comments allowed), refused by simdjson.
const char* const kJsoncppOnly = "/* lead */";

// 17 significant digits tell any two different doubles apart, so a difference in the last bit
// between the two readings shows, while 1.25 still prints as 1.25. The longest result, with sign,
// point and exponent, stays well below 40 characters.
std::string Real(double d) {
  char text[40];
  std::snprintf(text, sizeof(text), "%.17g", d);
  return text;
}

// Every member a mapping sets, as one text.
std::string Describe(const IElement* e) {
  // A pairing may have no cloud note; the word keeps that case visible in the text instead of
  // reading through a null pointer.
  if (!e) return "null";
  std::ostringstream out;
  out << "guid=" << e->guid << "|deleted=" << e->deleted << "|usn=" << e->updateSequenceNum
      << "|create=" << e->createTime << "|update=" << e->updateTime << "|status=" << e->localDataStatus;
  // Each version is asked for by its own cast, so a record prints the members of every version it
  // really has. If one reading built a lower version than the other, its text would be shorter and
  // the comparison would fail. A member added to a model has to be added here as well, or the two
  // readings could differ in it unnoticed.
  if (auto* n = dynamic_cast<const Notebook*>(e)) {
    out << "|name=" << n->name << "|default=" << n->defaultNoteBook << "|icon=" << n->iconColor;
    if (auto* n2 = dynamic_cast<const Notebook2*>(e))
      out << "|nameNew=" << n2->nameNew << "|parent=" << n2->parentGuid << "|sort=" << Real(n2->sort)
          << "|type=" << n2->type;
  }
  if (auto* n = dynamic_cast<const Note*>(e)) {
    out << "|book=" << n->noteBookGuid << "|title=" << n->title << "|digest=" << n->contentDigest
        << "|content=" << n->contentNote << "|thumb=" << n->thumbnail << "|level=" << n->importantLevel
        << "|bg=" << n->bgColor << "|alarm=" << n->alarmTime << "|oldAlarm=" << n->oldAlarmTime
        << "|encrypt=" << n->encryptType << "|type=" << n->type << "|picture=" << n->pictureMode
        << "|top=" << n->stickTop << "|topTime=" << n->stickTopTime << "|paper=" << n->paperTexture
        << "|margins=" << n->pageMargins << "|symbol=" << n->symbolCnf << "|ex1=" << n->ex1 << "|ex3=" << n->ex3;
    if (auto* n2 = dynamic_cast<const Note2*>(e))
      out << "|contentTime=" << n2->contentUpdateTime << "|attrTime=" << n2->attrUpdateTime;
    if (auto* n3 = dynamic_cast<const Note3*>(e)) out << "|protocol=" << n3->syncProtocolVersion;
    if (auto* n4 = dynamic_cast<const Note4*>(e)) out << "|ai=" << n4->isAiNote;
  }
  if (auto* t = dynamic_cast<const Tag*>(e))
    out << "|note=" << t->noteGuid << "|name=" << t->name << "|bg=" << t->bgColor << "|type=" << t->type;
  if (auto* r = dynamic_cast<const Resource*>(e)) {
    out << "|note=" << r->noteGuid << "|name=" << r->name << "|mime=" << r->mime << "|key=" << r->resourceKey
        << "|domain=" << r->domainAddr << "|size=" << r->resourceSize << "|resType=" << r->resType;
    if (auto* r2 = dynamic_cast<const Resource2*>(e)) out << "|sort=" << r2->sort;
    if (auto* r3 = dynamic_cast<const Resource3*>(e)) out << "|protocol=" << r3->syncProtocolVersion;
    if (auto* r4 = dynamic_cast<const Resource4*>(e)) out << "|category=" << r4->category;
  }
  return out.str();
}

// Brackets around each element make both the order and the number of elements part of the text.
// Pairings do not come this way: the plain overload for them further down is preferred over a
// template when both match.
template <typename T>
std::string Describe(const std::list<std::shared_ptr<T>>& list) {
  std::string out;
  for (const auto& e : list) out += "[" + Describe(e.get()) + "]";
  return out;
}

// cloudState is an atomic and is read once with load. Together with the note, tags and resources
// it makes up what the two readings are compared on for a pairing.
std::string Describe(const NoteObject& p) {
  return "pairing " + p.guid + " state=" + std::to_string(p.cloudState.load()) + " note{" + Describe(p.cloudNote.get()) +
         "} tags{" + Describe(p.cloudTags) + "} resources{" + Describe(p.cloudResources) + "}";
}

std::string Describe(const Pairings& list) {
  std::string out;
  for (const auto& p : list) out += Describe(*p) + "\n";
  return out;
}

// The order of members matters: the on-demand reading wants code before data and leaves the
// reverse order to jsoncpp, which has a row of its own. The data text is pasted in unchecked, so
// rows can pass malformed JSON through here.
std::string Wrap(const std::string& data) { return R"({"code":0,"msg":"ok","data":)" + data + "}"; }

// Every note API path answers the text set last.
class ReplyBothWays : public NoteCloud {
 protected:
  void SetUp() override {
    NoteCloud::SetUp();
    for (const char* path :
         {paths::kSyncChunk, paths::kAllNote, paths::kRecentlyDeleted, paths::kContent, paths::kContentAndItem})
      raw.Route("POST", path, [this](const standin::Request&) {
        // The handler copies body into its reply under the same lock that Answer takes, so a
        // request never sees a text that is half replaced.
        std::lock_guard<std::mutex> guard(lock);
        return standin::Reply::Json(200, body);
      });
    ASSERT_TRUE(raw.Start());
    controller.SetHost(raw.BaseUrl());
    control->UpdateHostAddr();
  }
  void TearDown() override {
    // Has to come before the members go: raw is declared ahead of lock and body and is therefore
    // destroyed after them, while its handlers use both through this.
    raw.Stop();
    NoteCloud::TearDown();
  }
  void Answer(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    body = text;
  }

  // What the client makes of text, as one description.
  template <typename Call>
  std::string BothWays(const std::string& text, Call call, std::string& jsoncppWay) {
    // Runs the same call twice, first on the plain text and then on the text behind the comment.
    // The call must build its lists and notes anew each time, or the second run would start from
    // the records of the first and the descriptions would differ for that reason alone. The plain
    // result is returned and the other goes out through jsoncppWay.
    Answer(text);
    const std::string asSent = call();
    Answer(kJsoncppOnly + text);
    jsoncppWay = call();
    return asSent;
  }

  standin::StandinServer raw;
  std::mutex lock;
  std::string body;
};

// onDemand is compared only with what NoteReplyScan returns when asked directly. A false there
// means that the reply is left to jsoncpp, not that the client must fail; rows of both kinds have
// to give the same description both ways.
struct Row {
  const char* name;
  std::string reply;
  bool onDemand;  // the on-demand reading takes it
};

// A note with every member the cloud sends.
const char* const kFullNote =
    R"({"guid":"n1","updateSequenceNum":41,"deleted":1,"createTime":1700000000000,"updateTime":1700000000500,)"
    R"("title":"Grüße \u00e9 \ud83d\ude00 \"q\" \\ \/ \b\f\n\r\t","contentDigest":"d","thumbnail":"th",)"
    R"("importantLevel":2,"bgColor":"white","alarmTime":5,"encryptType":1,"type":1,"pictureMode":3,)"
    R"("stickTop":1,"stickTopTime":9,"paperTexture":"p","pageMargins":"m","noteBookGuid":"b1",)"
    R"("oldAlarmTime":4,"symbolCnf":"s","contentUpdateTime":7,"attrUpdateTime":8,"conflictTime":6,)"
    R"("syncProtocolVersion":100,"isAiNote":1})";

// Chunks: records, results and counts alike for every reply.
TEST_F(ReplyBothWays, SyncChunkTable) {
  const std::string full = kFullNote;
  // The range row mixes values on both sides of the limits. 4294967296 and 2147483648 do not fit a
  // signed 32-bit member, 18446744073709551615 and 9.3e18 do not fit a signed 64-bit one, while
  // -2147483648 and -9223372036854775808 are the lowest that do. 5.0 and 1e0 are whole, 2.5 is
  // not. Wrong types and unread members still count as readable on demand; broken text, odd keys
  // and misplaced shapes do not.
  const Row rows[] = {
      {"every list and group",
       Wrap(R"({"updateCount":90,"chunkHighUsn":80,"notes":[)" + full +
            R"(],"noteBooks":[{"guid":"b1","name":"B","defaultNoteBook":true,"iconColor":"","nameNew":" ",)"
            R"("parentGuid":"p","sort":1.25,"type":2}],"tags":[{"guid":"t1","noteGuid":"n1","name":"x","bgColor":"c",)"
            R"("type":1}],"resources":[{"guid":"r1","noteGuid":"n1","name":"f.png","mime":"image/png",)"
            R"("resourceKey":"k","domainAddr":"d","resourceSize":3221225472,"resType":2,"sort":3,)"
            R"("syncProtocolVersion":100,"category":-3}],"remove":{"notes":[{"guid":"n2"}],"tags":null},)"
            R"("delete":{"resources":[{"guid":"r2"}],"notes":[{"guid":"n1"}]}})"),
       true},
      {"numbers as texts and other wrong types are passed over",
       Wrap(R"({"updateCount":"90","chunkHighUsn":80,"notes":[{"guid":"a","updateSequenceNum":"12","type":"2",)"
            R"("title":5,"bgColor":null,"stickTop":true,"alarmTime":[1],"symbolCnf":{"x":1}}],)"
            R"("noteBooks":[{"guid":"b","defaultNoteBook":"true","sort":"1.5","iconColor":7}],)"
            R"("resources":[{"guid":"r","resourceSize":"3221225472","category":"2"}],"tags":{"guid":"t"}})"),
       true},
      {"whole reals and numbers out of range",
       Wrap(R"({"updateCount":9e1,"chunkHighUsn":80.0,"notes":[{"guid":"a","updateSequenceNum":5.0,"type":1e0,)"
            R"("createTime":1.7e12,"stickTop":2.5,"updateTime":18446744073709551615,"encryptType":4294967296,)"
            R"("importantLevel":-2147483648,"pictureMode":2147483648,"alarmTime":-9223372036854775808,)"
            R"("stickTopTime":9.3e18,"oldAlarmTime":-0.0}],)"
            R"("noteBooks":[{"guid":"b","sort":7,"type":-1.0}]})"),
       true},
      {"members nobody reads, of every shape",
       Wrap(R"({"updateCount":9,"x":{"a":[1,{"b":null}],"c":"\u00fc"},"chunkHighUsn":8,"notes":[{"guid":"a",)"
            R"("extra":[[],{}],"n":-1.5e-3,"f":false}],"more":[true,null,"s"]})"),
       true},
      {"empty chunk", Wrap(R"({"updateCount":50,"chunkHighUsn":40})"), true},
      {"entries without chunkHighUsn", Wrap(R"({"updateCount":50,"notes":[{"guid":"a"}]})"), true},
      {"repeated guids keep the first", Wrap(R"({"updateCount":5,"chunkHighUsn":9,"notes":[{"guid":"a","title":"1"},)"
                                             R"({"guid":"a","title":"2"}],"remove":{"notes":[{"guid":"a"}]}})"),
       true},
      // Replies left to jsoncpp.
      {"a repeated member", Wrap(R"({"updateCount":5,"chunkHighUsn":9,"notes":[{"guid":"a","title":"1","title":2}]})"),
       false},
      {"a key with an escape", Wrap(R"({"updateCount":5,"chunkHighUsn":9,"notes":[{"gu\u0069d":"a"}]})"), false},
      {"a NUL in a text", Wrap(R"({"updateCount":5,"chunkHighUsn":9,"notes":[{"guid":"a","title":"x\u0000y"}]})"),
       false},
      {"a NUL in a guid", Wrap(R"({"updateCount":5,"chunkHighUsn":9,"notes":[{"guid":"a\u0000"},{"guid":"b"}]})"),
       false},
      {"an unpaired surrogate", Wrap(R"({"updateCount":5,"chunkHighUsn":9,"notes":[{"guid":"a","title":"\udc00"}]})"),
       false},
      {"bytes that are no UTF-8", Wrap("{\"updateCount\":5,\"chunkHighUsn\":9,\"notes\":[{\"guid\":\"a\xff\"}]}"),
       false},
      {"an entry that is no object", Wrap(R"({"updateCount":5,"chunkHighUsn":9,"notes":[1,{"guid":"a"}]})"), false},
      {"a group that is no object", Wrap(R"({"updateCount":5,"chunkHighUsn":9,"remove":[{"guid":"r"}]})"), false},
      {"a malformed number nobody reads", Wrap(R"({"updateCount":5,"chunkHighUsn":9,"x":01})"), false},
      {"a number past 64 bits", Wrap(R"({"updateCount":5,"chunkHighUsn":9,"x":1e400})"), false},
      {"a real of many digits", Wrap(R"({"updateCount":5,"chunkHighUsn":9,"notes":[{"guid":"a",)"
                                     R"("createTime":1700000000000.000000001}]})"),
       false},
      {"a comment inside", Wrap(R"({"updateCount":5, /* c */ "chunkHighUsn":9})"), false},
      {"a deep value", Wrap(R"({"updateCount":5,"chunkHighUsn":9,"x":)" + std::string(100, '[') +
                            std::string(100, ']') + "}"),
       false},
      {"data before code", R"({"data":{"updateCount":5},"code":0})", false},
      {"a refusal", R"({"code":10001,"msg":"no","data":{"updateCount":5,"chunkHighUsn":9}})", false},
      {"code as text", R"({"code":"0","data":{"updateCount":5}})", false},
      {"no data", R"({"code":0,"msg":"ok"})", false},
      {"a payload that is no object", Wrap(R"([{"guid":"a"}])"), false},
      {"cut short", Wrap(R"({"updateCount":5,"chunkHighUsn":9,"notes":[{"guid":"a")"), false},
  };
  NoteBusinessClient& client = Client();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A scratch result: only the answer whether the scan takes the reply matters here, the records
    // are compared through the client below.
    NoteReplyScan::Chunk probe;
    EXPECT_EQ(NoteReplyScan().SyncChunk(row.reply, probe), row.onDemand);
    auto call = [&] {
      Elements elements;
      auto earlier = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
      // An element already in the list before the call. It is described with the rest, so the two
      // readings must also agree on what becomes of earlier entries.
      earlier->guid = "earlier";
      elements.push_back(earlier);
      // Values that no row sends, so the text shows whether a failed reply or one without these
      // members left them alone or overwrote them.
      std::int64_t updateCount = 7, high = -3;
      const bool ok = client.SyncGetSyncChunk(BusinessClientModule::NoteSync, 5, 200, updateCount, high, &elements);
      return std::to_string(ok) + " count=" + std::to_string(updateCount) + " high=" + std::to_string(high) + " " +
             Describe(elements);
    };
    std::string jsoncppWay;
    const std::string asSent = BothWays(row.reply, call, jsoncppWay);
    // Agreement alone would also hold if both readings were wrong in the same way; the next test
    // pins down actual values.
    EXPECT_EQ(asSent, jsoncppWay);
  }
}

// Spot checks of what both ways give, beyond their agreeing.
TEST_F(ReplyBothWays, ChunkRecordsAsTheCloudMeantThem) {
  Answer(Wrap(R"({"updateCount":90,"chunkHighUsn":80,"notes":[{"guid":"a","updateSequenceNum":5.0,"type":"2",)"
              R"("title":"\u00e9\ud83d\ude00","conflictTime":3}],"resources":[{"guid":"r","category":-3}],)"
              R"("noteBooks":[{"guid":"b","iconColor":"","name":"N","nameNew":" "}]})"));
  Elements elements;
  std::int64_t updateCount = 0, high = 0;
  ASSERT_TRUE(Client().SyncGetSyncChunk(BusinessClientModule::NoteSync, 0, 200, updateCount, high, &elements));
  ASSERT_EQ(elements.size(), 3u);
  // The list runs notebooks, notes, resources, although the reply names notes first and noteBooks
  // last. The casts below depend on that order.
  auto it = elements.begin();
  auto notebook = std::dynamic_pointer_cast<Notebook2>(*it++);
  auto note = std::dynamic_pointer_cast<Note4>(*it++);
  auto resource = std::dynamic_pointer_cast<Resource4>(*it);
  // A cast to the wrong type gives null, so this stops the test before a member is read through
  // it.
  ASSERT_TRUE(notebook && note && resource);
  // An empty iconColor is replaced by the default yellow.
  EXPECT_EQ(notebook->iconColor, "yellow");
  // A nameNew of one space counts as blank, so the plain name N takes its place.
  EXPECT_EQ(notebook->nameNew, "N");
  // The reply says 5.0: a real with no fraction is taken as an integer.
  EXPECT_EQ(note->updateSequenceNum, 5);
  EXPECT_EQ(note->type, 1);  // a number as text keeps the default
  // These are the UTF-8 bytes: C3 A9 for U+00E9, then F0 9F 98 80 for U+1F600, which the reply
  // writes as the surrogate pair d83d de00. The pair must become one four-byte character, not two
  // of three bytes.
  EXPECT_EQ(note->title, "\xC3\xA9\xF0\x9F\x98\x80");
  // conflictTime is kept as text in ex3, so the number 3 arrives as "3".
  EXPECT_EQ(note->ex3, "3");
  // A negative category is not kept; -3 becomes 0.
  EXPECT_EQ(resource->category, 0);
}

// Note pages (with items) and recently deleted pages.
TEST_F(ReplyBothWays, NotePageTable) {
  const std::string full = kFullNote;
  // Two tags share the guid t1 under different names, and the resource has negative deleted and
  // category values, so the readings must also agree on repeats and odd numbers inside the items.
  const std::string items =
      R"("tags":[{"guid":"t1","name":"x","deleted":0},{"guid":"t1","name":"y"}],)"
      R"("resources":[{"guid":"r1","resourceSize":10,"deleted":-1,"category":-1}])";
  // The scan is less strict about shape here than for chunks: a payload that is a list, a missing
  // notes member and a notes member that is an object are all taken. An entry inside tags that is
  // no object still sends the reply to jsoncpp.
  const Row rows[] = {
      {"notes with items", Wrap(R"({"notes":[)" + full + R"(,{"guid":"n2","updateSequenceNum":3,)" + items + "}]}"),
       true},
      {"a guid paired already and one paired by the caller",
       Wrap(R"({"notes":[{"guid":"n1","updateSequenceNum":9},{"guid":"n1","updateSequenceNum":8},)"
            R"({"guid":"kept","updateSequenceNum":2}]})"),
       true},
      {"items that are no lists", Wrap(R"({"notes":[{"guid":"n1","tags":{"guid":"t"},"resources":"r"}]})"), true},
      {"no notes member", Wrap(R"({"count":3})"), true},
      {"notes that are no list", Wrap(R"({"notes":{"guid":"n1"}})"), true},
      {"a payload that is a list", Wrap(R"([1,2])"), true},
      {"an empty page", Wrap(R"({"notes":[]})"), true},
      {"an item entry that is no object", Wrap(R"({"notes":[{"guid":"n1","tags":[1,{"guid":"t"}]}]})"), false},
      {"a NUL in a guid", Wrap(R"({"notes":[{"guid":"n\u0000","updateSequenceNum":4},{"guid":"n2"}]})"), false},
      {"a refusal", R"({"code":3,"msg":"no","data":{"notes":[{"guid":"n1"}]}})", false},
      {"no data", R"({"code":0})", false},
  };
  NoteBusinessClient& client = Client();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Pairings probe;
    std::int32_t probeCount = 0;
    EXPECT_EQ(NoteReplyScan().NotePage(row.reply, 1, true, nullptr, probe, nullptr, probeCount), row.onDemand);
    auto page = [&] {
      Pairings list;
      auto kept = std::make_shared<NoteObject>();
      auto note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
      // The second row's reply names this guid again with sequence number 2, so the text shows
      // what a page does to a pairing the caller already had.
      note->guid = "kept";
      kept->InitCloud(note, nullptr, nullptr);
      list.push_back(kept);
      // Starts at -1, which tells a count that was never written from a page that counted 0.
      std::int32_t count = -1;
      const bool ok = client.NoteGetAllNote(200, 1, 0, count, list, nullptr);
      return std::to_string(ok) + " count=" + std::to_string(count) + "\n" + Describe(list);
    };
    // The same replies go through the recently deleted call, this time into an empty list.
    // beforeUsn is printed after the call, so a change made by only one of the readings would
    // show.
    auto deleted = [&] {
      Pairings list;
      std::int32_t count = -1;
      std::int64_t beforeUsn = -1;
      const bool ok = client.GetRecentlyDeleted(beforeUsn, 200, count, list, nullptr);
      return std::to_string(ok) + " count=" + std::to_string(count) + " before=" + std::to_string(beforeUsn) + "\n" +
             Describe(list);
    };
    std::string jsoncppWay;
    // jsoncppWay is filled inside the first argument. EXPECT_EQ takes its arguments by reference
    // and compares them only after both are evaluated, so it sees the new text and not the earlier
    // one.
    EXPECT_EQ(BothWays(row.reply, page, jsoncppWay), jsoncppWay);
    EXPECT_EQ(BothWays(row.reply, deleted, jsoncppWay), jsoncppWay);
  }
}

// Contents: the four fetches, each over the same replies; the members a reply leaves out keep the
// note's own values.
TEST_F(ReplyBothWays, ContentTable) {
  const std::string full = kFullNote;
  // The tag t1 is new to the pairing while old has the guid of the tag it already holds, so both
  // adding a tag and meeting a known one are covered.
  const std::string items =
      R"("tags":[{"guid":"t1","name":"x"},{"guid":"old","name":"y"}],"resources":[{"guid":"r1","resType":3}])";
  // The first row cuts the closing brace off the full note to append content and items, then
  // closes the object again. Wrong member types are still read on demand; a repeated content, a
  // NUL, a payload that is a plain text, a refusal and broken JSON are not.
  const Row rows[] = {
      {"every member, content and items",
       Wrap(full.substr(0, full.size() - 1) + R"(,"content":"<p>\u00e9</p>",)" + items + "}"), true},
      {"a few members, no content", Wrap(R"({"guid":"n1","title":"T","deleted":0,"type":100})"), true},
      {"content that is no text", Wrap(R"({"guid":"n1","content":5,"type":1})"), true},
      {"handwriting without content", Wrap(R"({"guid":"n1","type":100})"), true},
      {"wrong types", Wrap(R"({"guid":7,"deleted":"0","updateSequenceNum":"3","tags":{"a":1}})"), true},
      {"a repeated content", Wrap(R"({"guid":"n1","content":"a","content":"b"})"), false},
      {"a NUL in the content", Wrap(R"({"guid":"n1","content":"a\u0000b"})"), false},
      {"a payload that is a text", Wrap(R"("<p>x</p>")"), false},
      {"a refusal", R"({"code":5,"msg":"gone","data":{"guid":"n1"}})", false},
      {"malformed", Wrap(R"({"guid":"n1",)"), false},
  };
  NoteBusinessClient& client = Client();
  // Title, content and sequence number differ from those in every reply, so the description shows
  // which members were replaced and which kept. With the full note 99 becomes 41; a reply without
  // updateSequenceNum has to leave 99 standing.
  auto blank = [] {
    auto note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
    note->guid = "n1";
    note->title = "old title";
    note->contentNote = "old content";
    note->deleted = 0;
    note->updateSequenceNum = 99;
    return note;
  };
  auto pairing = [&] {
    auto p = std::make_shared<NoteObject>();
    // No tags or resources are handed over; the one known tag is put in directly afterwards.
    p->InitCloud(blank(), nullptr, nullptr);
    auto tag = NoteElementFactory::MakeTag(NoteControlInfo::TagVersion);
    tag->guid = "old";
    p->cloudTags.push_back(tag);
    return p;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      auto note = blank();
      std::string content;
      bool hasContent = false;
      // Tried on a note and content of its own, so nothing the scan writes reaches the client
      // calls below.
      EXPECT_EQ(NoteReplyScan().NoteAndContent(row.reply, *note, content, hasContent, nullptr, {}), row.onDemand);
    }
    auto attr = [&] {
      auto note = blank();
      const bool ok = client.NoteGetContentandAttr(note);
      return std::to_string(ok) + " " + Describe(note.get());
    };
    auto withItems = [&] {
      auto p = pairing();
      const bool ok = client.CloudNoteGetContentAndItem(p.get(), true, false);
      return std::to_string(ok) + " " + Describe(*p);
    };
    // A static function, called without the client object made above, so the way that needs no
    // client from the caller is held to the same replies.
    auto ownClient = [&] {
      auto p = pairing();
      const bool ok = NoteBusinessClient::AsyncNoteGetContentAndItem(p.get());
      return std::to_string(ok) + " " + Describe(*p);
    };
    std::string jsoncppWay;
    // Each of the three fetches starts from a fresh note or pairing and overwrites jsoncppWay, so
    // a failure in one line does not spill into the next.
    EXPECT_EQ(BothWays(row.reply, attr, jsoncppWay), jsoncppWay);
    EXPECT_EQ(BothWays(row.reply, withItems, jsoncppWay), jsoncppWay);
    EXPECT_EQ(BothWays(row.reply, ownClient, jsoncppWay), jsoncppWay);
  }
}

// getContent, whose payload is the content text itself.
TEST_F(ReplyBothWays, ContentTextTable) {
  // Being taken and being a text are two things: the number 12 and the object are read on demand
  // although they hold no content text. The NUL, the null payload and the refusal go to jsoncpp.
  const Row rows[] = {
      {"a text", Wrap(R"("<p>Gr\u00fc\u00dfe \ud83d\ude00</p>")"), true},
      {"no text", Wrap("12"), true},
      {"an object", Wrap(R"({"content":"x"})"), true},
      {"a NUL", Wrap(R"("a\u0000b")"), false},
      {"null", Wrap("null"), false},
      {"a refusal", R"({"code":1,"data":"x"})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string content;
    // The scan reports through this whether the payload was a text; the return value says only
    // whether the reply was taken.
    bool isText = false;
    EXPECT_EQ(NoteReplyScan().ContentText(row.reply, content, isText), row.onDemand);
    // Captures nothing, since the fetch is static and makes its note anew for each of the two
    // runs. The note's description includes contentNote, so a text decoded differently would show.
    auto fetch = [] {
      auto note = NoteElementFactory::MakeNote(NoteControlInfo::NoteVersion);
      note->guid = "n1";
      const bool ok = NoteBusinessClient::AsyncNoteGetContent(note);
      return std::to_string(ok) + " " + Describe(note.get());
    };
    std::string jsoncppWay;
    EXPECT_EQ(BothWays(row.reply, fetch, jsoncppWay), jsoncppWay);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
