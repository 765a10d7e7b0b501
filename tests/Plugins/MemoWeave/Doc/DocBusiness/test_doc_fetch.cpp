// Completing document elements from the cloud: one by one (document/get) and in one batch
// (document/getBatch), against the stand-in cloud.
#include <gtest/gtest.h>

#include <functional>

#include "tests/Plugins/MemoWeave/support/DocServerFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

using SyncService::DocumentList;
using notetest::DocPtr;
namespace docpaths = notetest::docpaths;

// Seeds one document of each state: r1 in the recycle bin, l1 live and g1 deleted. The order
// matters, since r1 gets USN 1 and a test below expects it.
class DocFetch : public notetest::DocServerFixture {
 protected:
  void SetUp() override {
    DocServerFixture::SetUp();
    SeedDoc("r1", 0, 5000);
    SeedDoc("l1");
    SeedDoc("g1", -1);
  }
};

// What a case needs to build a local element. In deleted, 1 is live, 0 the recycle bin and -1
// deleted.
struct Elem {
  const char* guid;
  int deleted;
  int localDataStatus;
};

// Elements are picked by their state, asked for in one request and matched to the reply by guid,
// not by position. With repair, the cases send recycled elements and those with code 33; without
// it, all but the one with code 34. If nothing is picked, the call returns false and sends
// nothing.
TEST_F(DocFetch, TheBatchSelectsAndMatchesByGuid) {
  struct Case {
    const char* name;
    std::vector<Elem> elements;
    bool repairRecycled;
    bool scripted;
    standin::cloud::CloudFault reply;
    bool ok;
    // The guids in the order of the elements, repeats included.
    std::vector<std::string> sent;  // empty: no request
    std::function<void(const std::vector<DocPtr>&)> check;
  } cases[] = {
      {"only live and deleted elements: nothing to ask", {{"l1", 1, 52}, {"g1", -1, 54}}, true, false, {}, false, {},
       nullptr},
      {"recycle bin and the download cache's restore", {{"r1", 0, 53}, {"l1", 1, 33}, {"x", 1, 52}}, true, false, {},
       true, {"r1", "l1"},
       [](const std::vector<DocPtr>& e) {
         EXPECT_EQ(e[0]->name, "r1.pdf");
         EXPECT_EQ(e[0]->updateTime, 5000);
         EXPECT_EQ(e[0]->localDataStatus, 53);
         EXPECT_EQ(e[1]->documentKey, "key-l1");
         // The reply fills in the record but leaves localDataStatus alone, so the code 33 that got
         // the element selected is still there afterwards.
         EXPECT_EQ(e[1]->localDataStatus, 33);
         EXPECT_EQ(e[2]->name, "keep");
       }},
      {"without repair: all but what is deleted for good in the cloud",
       {{"gx", -1, 34}, {"g1", -1, 54}, {"l1", 1, 52}}, false, false, {}, true, {"g1", "l1"},
       [](const std::vector<DocPtr>& e) {
         // An element that was not sent keeps the name the loop gave it.
         EXPECT_EQ(e[0]->name, "keep");
         EXPECT_EQ(e[1]->deleted, -1);
       }},
      {"one guid twice: sent twice, the later element updated", {{"r1", 0, 53}, {"r1", 0, 53}}, true, false, {}, true,
       {"r1", "r1"},
       [](const std::vector<DocPtr>& e) {
         // With two elements of one guid, just the later one is filled; the earlier keeps its old
         // data although its guid was sent.
         EXPECT_EQ(e[0]->name, "keep");
         EXPECT_EQ(e[1]->name, "r1.pdf");
       }},
      {"objects of other guids, or no objects, are ignored; a missing guid leaves its element", {{"r1", 0, 53}},
       true, true,
       notetest::Answer(0, Parse(R"([{"guid":"other","name":"x"},5,"r1",{"name":"no guid"}])")), true, {"r1"},
       [](const std::vector<DocPtr>& e) { EXPECT_EQ(e[0]->name, "keep"); }},
      {"missing members give 0 or empty, 64-bit sizes are taken", {{"r1", 0, 33}}, true, true,
       notetest::Answer(0, Parse(R"([{"guid":"r1","name":"n","documentSize":3000000000,"updateTime":"7"}])")),
       true, {"r1"},
       [](const std::vector<DocPtr>& e) {
         EXPECT_EQ(e[0]->documentKey, "");
         // A member that is missing from a matched object overwrites the old value with 0 or empty
         // text. For deleted that 0 is the same value as the recycle bin's.
         EXPECT_EQ(e[0]->deleted, 0);
         EXPECT_EQ(e[0]->localDataStatus, 33);
         EXPECT_EQ(e[0]->documentSize, 3000000000LL);
         EXPECT_EQ(e[0]->updateTime, 0);
       }},
      {"two objects of one guid: the later wins", {{"r1", 0, 53}}, true, true,
       notetest::Answer(0, Parse(R"([{"guid":"r1","name":"first"},{"guid":"r1","name":"second"}])")), true, {"r1"},
       [](const std::vector<DocPtr>& e) { EXPECT_EQ(e[0]->name, "second"); }},
      {"code 401: refused, no element's code changes", {{"r1", 0, 53}}, true, true,
       notetest::Answer(401, Parse(R"([{"guid":"r1","name":"x"}])")), false, {"r1"},
       [](const std::vector<DocPtr>& e) {
         EXPECT_EQ(e[0]->name, "keep");
         // A refusal is reported by the return value alone here, whereas GetDocumentInfo writes
         // the reply's code into its element.
         EXPECT_EQ(e[0]->errorCode, 77);
       }},
      {"data not an array", {{"r1", 0, 53}}, true, true,
       notetest::Answer(0, Parse(R"({"guid":"r1","name":"x"})")), false, {"r1"},
       [](const std::vector<DocPtr>& e) { EXPECT_EQ(e[0]->name, "keep"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearRequests();
    cloud.ClearFaults();
    if (c.scripted) cloud.SetFault(docpaths::kGetBatch, c.reply, 1);
    std::vector<DocPtr> elements;
    DocumentList list;
    for (const Elem& e : c.elements) {
      elements.push_back(MakeDoc(e.guid, e.deleted, e.localDataStatus));
      // Marks that no reply contains, so that an untouched element can be told from a filled one.
      elements.back()->name = "keep";
      elements.back()->errorCode = 77;
      // The list gets the same object as the vector, so what the call writes through the list can
      // be checked by index afterwards.
      list.push_back(elements.back());
    }
    EXPECT_EQ(server.GetCloudDocInfos(list, c.repairRecycled), c.ok);
    const auto requests = cloud.RequestsTo(docpaths::kGetBatch);
    if (c.sent.empty()) {
      EXPECT_TRUE(requests.empty());
    } else {
      ASSERT_EQ(requests.size(), 1u);
      // Builds the exact text expected, without spaces: r1 and l1 give {"list":["r1","l1"]}. The
      // guids are put in unescaped, which holds for the plain ones used here.
      std::string body = "{\"list\":[";
      for (std::size_t i = 0; i < c.sent.size(); ++i) body += (i ? ",\"" : "\"") + c.sent[i] + "\"";
      EXPECT_EQ(requests[0].body, body + "]}");
    }
    if (c.check) c.check(elements);
  }
  EXPECT_TRUE(notetest::LogHas("CheckResCode failed ,401-scripted"));
}

TEST_F(DocFetch, OneRecordFillsItsElement) {
  DocPtr d = MakeDoc("r1", 0, 33);
  d->errorCode = 5;
  ASSERT_TRUE(server.GetDocumentInfo(d));
  EXPECT_EQ(Bodies(docpaths::kGet), std::vector<std::string>{R"({"guid":"r1"})"});
  EXPECT_EQ(d->name, "r1.pdf");
  EXPECT_EQ(d->documentKey, "key-r1");
  EXPECT_EQ(d->domainAddr, cloud.FileServiceUrl());
  EXPECT_EQ(d->updateSequenceNum, 1);
  EXPECT_EQ(d->updateTime, 5000);
  EXPECT_EQ(d->documentSize, 10);
  // The 5 set beforehand is overwritten by the reply's code, so success clears an older error.
  EXPECT_EQ(d->errorCode, 0);
  EXPECT_EQ(d->deleted, 0);
  EXPECT_EQ(d->localDataStatus, 33);

  // The guid travels as a JSON text, whatever it holds.
  cloud.ClearRequests();
  DocPtr odd = MakeDoc("a\"b\\c");
  // The guid needs escaping to arrive whole. The cloud has no such document, so the call fails and
  // the cloud's code 10001 ends up in the element.
  EXPECT_FALSE(server.GetDocumentInfo(odd));
  EXPECT_EQ(Bodies(docpaths::kGet), std::vector<std::string>{R"({"guid":"a\"b\\c"})"});
  EXPECT_EQ(odd->errorCode, 10001);
}

// A member that is missing or of another type is no failure: the call returns true, logs a warning
// and sets the field to 0 or empty text.
TEST_F(DocFetch, OneRecordWarnsOfWhatItLacks) {
  struct Case {
    const char* data;
    std::function<void(const DocPtr&)> check;
  } cases[] = {
      {R"({"updateSequenceNum":2147483648,"createTime":1,"updateTime":2,"name":"n","mime":"m",
           "documentKey":"k","domainAddr":"d","documentSize":3000000000})",
       [](const DocPtr& d) {
         // 2147483648 is one above the greatest 32-bit signed value.
         EXPECT_EQ(d->updateSequenceNum, 2147483648LL);
         EXPECT_EQ(d->documentSize, 3000000000LL);
         EXPECT_EQ(d->mime, "m");
       }},
      {R"({"updateSequenceNum":1,"createTime":1,"updateTime":2,"documentKey":[1],"domainAddr":"d","documentSize":"12"})",
       [](const DocPtr& d) {
         EXPECT_EQ(d->name, "");
         EXPECT_EQ(d->mime, "");
         EXPECT_EQ(d->documentKey, "");
         EXPECT_EQ(d->documentSize, 0);
         EXPECT_EQ(d->domainAddr, "d");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    cloud.SetFault(docpaths::kGet, notetest::Answer(0, Parse(c.data)), 1);
    DocPtr d = MakeDoc("g", 0, 33);
    // Old values that must not outlive the call, since a stale key beside a new address would
    // describe no real record.
    d->name = d->mime = d->documentKey = "stale";
    d->documentSize = 9;
    EXPECT_TRUE(server.GetDocumentInfo(d));
    c.check(d);
  }
  for (const char* warning : {"DocumentGet has not name", "DocumentGet has not mime", "DocumentGet has not documentKey",
                              "DocumentGet has not documentSize"})
    EXPECT_TRUE(notetest::LogHas(warning)) << warning;
  // Both records carry a USN, one of them beyond 32 bits. A type check that accepted just 32-bit
  // numbers would log this warning for it.
  EXPECT_EQ(notetest::LogText().find("DocumentGet has not updateSequenceNum"), std::string::npos);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
