// The upload side of one document against the stand-in cloud: the changed rows with their local
// action, the file whole or in digested parts with its retries, the record calls, the moves to the
// recycle bin and the deletes for good, and the failed states written for a later pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <filesystem>
#include <functional>

#include "Plugins/MemoWeave/Common/CloudDisk/CloudDiskClientModule.h"
#include "Plugins/MemoWeave/Doc/DocBusiness/DocBServerWorker.h"
#include "Plugins/MemoWeave/Doc/DocCommon/IWorker.h"
#include "Plugins/MemoWeave/Doc/DocPool/DownloadDoc.h"
#include "Plugins/MemoWeave/Doc/DocPool/UploadDoc.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"
#include "Plugins/MemoWeave/Doc/DocSyncFailErrCode.h"
#include "Plugins/MemoWeave/Doc/DocSyncParam.h"
#include "tests/Plugins/MemoWeave/support/DocServerFixture.h"
#include "tests/support/ShortTimeoutCopy.h"
#include "tests/support/TestBytes.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
namespace paths = standin::cloud::paths;
using notetest::DocPtr;
using standin::cloud::CloudFault;
using SyncService::DocBServerWorker;

constexpr int64_t kMiB = 1024 * 1024;
// Set in the environment of the copied test program. The time-out test starts that copy when the
// mark is absent and runs the cases itself when it is present; without the mark the copy would
// start a copy of its own.
const char* const kTimeoutChildMark = "DOC_UPLOAD_TIMEOUT_CHILD";
// The suite and test name handed to the copy so that it runs the time-out test. The string is not
// tied to the TEST_F by the compiler, so a rename has to be made in both places.
const char* const kTimeoutTest = "UploadDocTest.AfterATimeOutClearsTheRerunLeavesTheFileAndTheRecordOnce";

using testsupport::Md5Of;
using testsupport::Md5sum;

// A fault that changes the transport status and nothing else. Set without a count it stays until
// ClearFaults, which is how the cases below exhaust the attempts; a third argument to SetFault,
// such as 3, limits it to that many answers.
CloudFault Status(int status) {
  CloudFault f;
  f.transport.status = status;
  return f;
}

// File names in a folder, sorted because directory order is unspecified. The error_code overloads
// make a missing folder come back as an empty list instead of an exception.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class UploadDocTest : public notetest::DocServerFixture {
 protected:
  void SetUp() override {
    DocServerFixture::SetUp();
    ASSERT_TRUE(owner.Init(nullptr));
    ASSERT_TRUE(up.Init(&owner));
    ASSERT_TRUE(down.Init(&owner));
    // The proxy is a process-wide object that outlives the fixture, while down is a member of it.
    // TearDown must set the pointer back to null or later tests would reach a destroyed object.
    SyncService::DocSyncProxy::instance().m_downloadDoc = &down;
  }
  void TearDown() override {
    SyncService::DocSyncProxy::instance().m_downloadDoc = nullptr;
    DocServerFixture::TearDown();
  }

  struct Row {
    // The defaults describe a live, changed document that the cloud does not know yet: sequence
    // number -1, deleted 1, status 0, dirty 1, no key. Tests name the arguments up to the last one
    // that differs.
    Row(std::string g, std::string n = "doc.pdf", std::string b = "content", std::string u = "-1", int del = 1,
        int st = 0, int di = 1, std::string key = std::string(), bool file = true)
        : guid(std::move(g)), name(std::move(n)), bytes(std::move(b)), usn(std::move(u)), deleted(del), status(st),
          dirty(di), documentKey(std::move(key)), withFile(file) {}
    std::string guid;
    std::string name;
    std::string bytes;
    std::string usn;  // "" stores NULL
    // 1 is a live document, 0 one in the recycle bin, -1 one to be deleted for good.
    int deleted;
    int status;
    int dirty;
    std::string documentKey;
    bool withFile;
  };
  // A stored document with its file on disk.
  void Store(const Row& r) {
    // The file lies in a folder named after the guid, and the Document row points to the File row
    // by the id "f-" plus the guid. The domain address is filled in only together with a key, as
    // for a document that has been uploaded.
    const std::string path = documents + r.guid + "/" + r.name;
    fs::create_directories(documents + r.guid);
    testsupport::WriteFile(path, r.bytes);
    Cli("insert into Document (guid, deleted, updateSequenceNum, createTime, updateTime, name, mime, documentKey, "
        "domainAddr, documentSize, fileID, localDataStatus, dirty, isReady) values ('" + r.guid + "', " +
        std::to_string(r.deleted) + ", " + (r.usn.empty() ? "NULL" : r.usn) + ", 1, 2, '" + r.name + "', 'pdf', '" +
        r.documentKey + "', '" + (r.documentKey.empty() ? "" : cloud.FileServiceUrl()) + "', " +
        std::to_string(r.bytes.size()) + ", 'f-" + r.guid + "', " + std::to_string(r.status) + ", " +
        std::to_string(r.dirty) + ", 1);");
    // Without this row the document's fileID points to nothing, although the file itself is on
    // disk. CheckDocTable leaves such a document out.
    if (r.withFile)
      Cli("insert into File (guid, status, path, fileSize, checkSum, fileCreateTime, metaType, mimeType, metaId) "
          "values ('f-" + r.guid + "', 1, '" + path + "', " + std::to_string(r.bytes.size()) + ", '" + Md5Of(r.bytes) +
          "', 0, 3, 'pdf', '" + r.documentKey + "');");
  }
  // The changed record of guid as the pass dispatches it, with its final action.
  DocPtr Changed(const std::string& guid, int action) {
    // Going through CheckDocTable gives the action a record filled by the real reader, file
    // included. The row must therefore be dirty and have its File row. The reader sets a local
    // action from 1 to 5, which is replaced here by the action under test.
    std::list<DocPtr> list;
    up.CheckDocTable(list);
    for (const DocPtr& d : list)
      if (d->guid == guid) {
        d->localDataStatus = action;
        return d;
      }
    // ADD_FAILURE marks the test as failed without leaving the function, so a record still has to
    // be returned for the caller to go on with.
    ADD_FAILURE() << "not changed: " << guid;
    return MakeDoc(guid, 1, action);
  }
  std::string DocRow(const std::string& guid) {
    // One line of columns joined by "|" and ended by a newline: "0|0|1\n" is a live document with
    // nothing left to send. A deleted row gives an empty string.
    return Cli("select dirty, localDataStatus, deleted from Document where guid = '" + guid + "';");
  }
  // Counts what has arrived since the last ClearRequests, so a test clears the requests just
  // before the call it wants to measure.
  std::size_t Calls(const char* path) const { return cloud.RequestsTo(path).size(); }

  SyncService::IWorker owner;
  SyncService::UploadDoc up;
  SyncService::DownloadDoc down;
};

TEST_F(UploadDocTest, CheckDocTableReadsChangedRowsWithTheirLocalAction) {
  std::list<DocPtr> list;
  // An empty result is reported as false, the same as a failed statement further down.
  EXPECT_FALSE(up.CheckDocTable(list));
  EXPECT_TRUE(list.empty());

  // How the expected action follows from the row: a sequence number of -1 or NULL gives 1. With
  // number 12, status 5 stays 5 and status 0 becomes 2. A deleted value of 0 or -1 outranks the
  // status, so status 5 turns into 3 or 4. Status 10, dirty 0 and a missing File row keep a
  // document out of the list.
  struct Case {
    Row row;
    int action;  // -1: not read
  } cases[] = {
      {{"new", "a.pdf", "a", "-1", 1, 0}, 1},
      {{"nousn", "a.pdf", "a", "", 1, 0}, 1},
      {{"changed", "a.pdf", "a", "12", 1, 5}, 5},
      {{"modified", "a.pdf", "a", "12", 1, 0}, 2},
      {{"binned", "a.pdf", "a", "12", 0, 5}, 3},
      {{"gone", "a.pdf", "a", "12", -1, 5}, 4},
      {{"excluded", "a.pdf", "a", "12", 1, 10}, -1},
      {{"clean", "a.pdf", "a", "12", 1, 0, 0}, -1},
      {{"nofile", "a.pdf", "a", "12", 1, 0, 1, "", false}, -1},
  };
  for (const Case& c : cases) Store(c.row);
  // Two leading spaces and a trailing tab, which the reader has to strip: the record below must
  // carry plain "key".
  Cli("update Document set documentKey = '  key' || char(9) where guid = 'modified';");
  ASSERT_TRUE(up.CheckDocTable(list));
  std::vector<std::string> got;
  for (const DocPtr& d : list) got.push_back(d->guid + ":" + std::to_string(d->localDataStatus));
  for (const Case& c : cases) {
    const std::string entry = c.row.guid + ":" + std::to_string(c.action);
    EXPECT_EQ(std::count(got.begin(), got.end(), entry), c.action < 0 ? 0 : 1) << entry;
  }
  // The entries built for the skipped rows end in ":-1", which a row read by mistake would not
  // match either. The total of six is what proves that they were left out.
  EXPECT_EQ(got.size(), 6u);
  // Live first, then the recycle bin, then deleted.
  EXPECT_EQ(got[4], "binned:3");
  EXPECT_EQ(got[5], "gone:4");
  for (const DocPtr& d : list) {
    ASSERT_NE(d->file, nullptr);
    if (d->guid == "modified") {
      EXPECT_EQ(d->documentKey, "key");
    }
  }

  // The statement as the table's readers write it, seen in the failure log of a missing table.
  Cli("alter table Document rename to Held;");
  list.clear();
  EXPECT_FALSE(up.CheckDocTable(list));
  // The statement is compared character by character, tab and spaces included. Its descending
  // order on deleted yields 1, 0, -1, which is the order of the list checked above.
  EXPECT_TRUE(notetest::LogHas("from Document \t   where dirty = 1 and localDataStatus != 10 order by deleted desc ;"));
  Cli("alter table Held rename to Document;");
}

TEST_F(UploadDocTest, NewDocumentsGoWholeOrInPartsAndTheRowsSettle) {
  struct Case {
    const char* name;
    int64_t size;
    int64_t threshold;  // above it files go in parts of 4 MiB
    std::vector<int64_t> parts;
  } cases[] = {
      {"whole", 300000, 64 * kMiB, {}},
      {"10 MiB in three parts", 10 * kMiB, kMiB, {4 * kMiB, 4 * kMiB, 2 * kMiB}},
      {"8 MiB in two parts", 8 * kMiB, kMiB, {4 * kMiB, 4 * kMiB}},
      {"an empty file in part mode", 0, -1, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rule is replaced for each case. 10 MiB lies above the 1 MiB threshold and splits into 4
    // + 4 + 2; 300000 bytes lie below 64 MiB and go whole; an empty file exceeds a threshold of -1
    // and so enters part mode with nothing to split.
    cloud.SetPartRule(c.threshold, 4 * kMiB);
    cloud.ClearRequests();
    const std::string guid = "up" + std::to_string(++n);
    const std::string bytes = testsupport::Pattern(static_cast<std::size_t>(c.size), n + 20);
    Store({guid, "doc.pdf", bytes});
    DocPtr d = Changed(guid, SyncService::UPLOAD_ADD);
    ASSERT_TRUE(up.AddMsg(d));
    // The row was stored without a key, so the key used here is the one AddMsg put into the
    // record.
    EXPECT_EQ(Md5Of(cloud.FileBytes(d->documentKey)), Md5Of(bytes));
    const auto ranges = cloud.RequestsTo(paths::kRangeUpload);
    ASSERT_EQ(ranges.size(), c.parts.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) EXPECT_EQ(static_cast<int64_t>(ranges[i].body.size()), c.parts[i]);
    EXPECT_EQ(Calls(paths::kUpload), c.threshold < c.size ? 0u : 1u);
    // An empty file in part mode sends no range, yet the upload must still be confirmed once, with
    // an empty list of digests.
    if (c.threshold < 0) {
      const auto confirms = cloud.RequestsTo(paths::kConfirmRangeUpload);
      ASSERT_EQ(confirms.size(), 1u);
      EXPECT_EQ(Parse(confirms[0].body)["checkSumList"].size(), 0u);
    }
    EXPECT_EQ(DocRow(guid), "0|0|1\n");
    // File status 3 marks an uploaded file; Store wrote 1, and a failed upload leaves 2. The key
    // must be the same in both tables, and a positive sequence number must have replaced the -1.
    EXPECT_EQ(Cli("select b.status, b.path, a.documentKey = b.metaId, a.updateSequenceNum > 0 from Document a join File "
                  "b on a.fileID = b.guid where a.guid = '" + guid + "';"),
              "3|" + documents + guid + "/doc.pdf|1|1\n");
    EXPECT_FALSE(cloud.Element(notetest::kOpenId, standin::cloud::kSyncDocuments, guid).isNull());
  }
}

TEST_F(UploadDocTest, FileAttemptsAbortAndRepeatOnlyWhereItHelps) {
  struct Case {
    const char* name;
    std::function<void(UploadDocTest&)> arrange;
    bool ok;
    // Exact call counts, which tell a retry inside an attempt from a new attempt. A status of 500
    // on the whole upload gives four pre-uploads, four uploads and four aborts, while 401 ends
    // after one pre-upload and one upload with no abort.
    std::size_t uploads, aborts, confirms, ranges, preUploads;
  } cases[] = {
      {"a part refused three times, then sent",
       [](UploadDocTest& t) {
         t.cloud.SetPartRule(kMiB, 4 * kMiB);
         // 5 MiB in parts of 4 MiB make two parts. Three refusals, the fourth try of the refused
         // part and the other part add up to 5 range calls under a single pre-upload: a part is
         // retried on its own, without starting the file again.
         t.cloud.SetFault(paths::kRangeUpload, Status(500), 3);
       },
       true, 0, 0, 0, 5, 1},
      {"25999, then confirmed", [](UploadDocTest& t) { t.cloud.SetConfirmNeeded(true); }, true, 1, 0, 1, 0, 1},
      {"401 neither aborted nor repeated", [](UploadDocTest& t) { t.cloud.SetFault(paths::kUpload, Status(401)); },
       false, 1, 0, 0, 0, 1},
      {"500 aborted and repeated, four attempts",
       [](UploadDocTest& t) { t.cloud.SetFault(paths::kUpload, Status(500)); }, false, 4, 4, 0, 0, 4},
      {"parts of size 0 fail the attempt",
       [](UploadDocTest& t) {
         // The answer is a success with an id and an address, so the part size of 0 alone makes it
         // unusable. No range goes out, and each of the four attempts ends with an abort.
         Json::Value data(Json::objectValue);
         data["metaId"] = std::string(32, 'a');
         data["needUpload"] = true;
         data["needAsPart"] = true;
         data["uploadUrl"] = t.cloud.FileServiceUrl();
         data["partSize"] = 0;
         t.cloud.SetFault(paths::kPreUpload, notetest::Answer(0, data));
       },
       false, 0, 4, 0, 0, 4},
      // Last: the quota stays.
      {"23000 neither aborted nor repeated",
       [](UploadDocTest& t) { t.cloud.SetQuota(notetest::kOpenId, 10); }, false, 0, 0, 0, 0, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case arranged: its faults, its part rule and the demand for a
    // confirm. The quota is not among them, which is why that case has to come last.
    cloud.ClearFaults();
    cloud.SetPartRule(64 * kMiB, 4 * kMiB);
    cloud.SetConfirmNeeded(false);
    const std::string guid = "f" + std::to_string(++n);
    // All cases have the same size, so the running number varies the content. The cloud does not
    // ask for content it already holds, and a repeated pattern would make the upload counts drop
    // to zero.
    const std::string bytes = testsupport::Pattern(static_cast<std::size_t>(5 * kMiB), n);
    Store({guid, "doc.pdf", bytes});
    DocPtr d = Changed(guid, SyncService::UPLOAD_ADD);
    // Runs after the general reset so that its settings survive, and before ClearRequests so that
    // the counts begin with AddMsg.
    c.arrange(*this);
    cloud.ClearRequests();
    EXPECT_EQ(up.AddMsg(d), c.ok);
    EXPECT_EQ(Calls(paths::kUpload), c.uploads);
    EXPECT_EQ(Calls(paths::kAbortUpload), c.aborts);
    EXPECT_EQ(Calls(paths::kConfirmUpload), c.confirms);
    EXPECT_EQ(Calls(paths::kRangeUpload), c.ranges);
    EXPECT_EQ(Calls(paths::kPreUpload), c.preUploads);
    if (c.ok) {
      EXPECT_EQ(Md5Of(cloud.FileBytes(d->documentKey)), Md5Of(bytes));
      EXPECT_EQ(DocRow(guid), "0|0|1\n");
    } else {
      // The record is created only once the file has arrived. A failed file must therefore cause
      // no createSync call and leave its File row at status 2.
      EXPECT_EQ(Calls(notetest::docpaths::kCreateSync), 0u);
      EXPECT_EQ(Cli("select b.status from Document a join File b on a.fileID = b.guid where a.guid = '" + guid + "';"),
                "2\n");
    }
  }
}

TEST_F(UploadDocTest, WhatTravelsAndWhatNot) {
  // The same content again: the cloud disk has it, nothing is sent, the keys are still taken.
  const std::string bytes = testsupport::Pattern(20000, 3);
  Store({"first", "a.pdf", bytes});
  ASSERT_TRUE(up.AddMsg(Changed("first", SyncService::UPLOAD_ADD)));
  Store({"twin", "b.pdf", bytes});
  cloud.ClearRequests();
  DocPtr twin = Changed("twin", SyncService::UPLOAD_ADD);
  ASSERT_TRUE(up.AddMsg(twin));
  EXPECT_EQ(Calls(paths::kUpload), 0u);
  EXPECT_EQ(twin->documentKey.size(), 32u);
  EXPECT_EQ(Cli("select documentKey, domainAddr from Document where guid = 'twin';"),
            twin->documentKey + "|" + cloud.FileServiceUrl() + "\n");

  // A modify sends the record only.
  Cli("update Document set dirty = 1 where guid = 'first';");
  cloud.ClearRequests();
  ASSERT_TRUE(up.ModifyMsg(Changed("first", SyncService::UPLOAD_MODIFY)));
  EXPECT_EQ(Calls(paths::kPreUpload), 0u);
  EXPECT_EQ(Calls(notetest::docpaths::kUpdateSync), 1u);

  // A name GBK cannot hold goes from a copy, which is gone afterwards.
  const std::string name = "\xF0\x9F\x98\x80.pdf";
  Store({"emoji", name, "emoji bytes"});
  cloud.ClearRequests();
  DocPtr emoji = Changed("emoji", SyncService::UPLOAD_ADD);
  ASSERT_TRUE(up.AddMsg(emoji));
  EXPECT_EQ(cloud.FileBytes(emoji->documentKey), "emoji bytes");
  // Only the original may remain: a leftover copy would appear as a second name. The File row
  // checked next must also still point to the original path and not to the copy.
  EXPECT_EQ(Listing(documents + "emoji"), std::vector<std::string>{name});
  EXPECT_EQ(Cli("select b.path from Document a join File b on a.fileID = b.guid where a.guid = 'emoji';"),
            documents + "emoji/" + name + "\n");

  // A missing file: 2350, nothing sent.
  Store({"missing", "m.pdf", "m"});
  // Removed after Store, so the File row still names the path and the document is read as changed.
  // The error code is set on the record's file, not on the document itself.
  fs::remove(documents + "missing/m.pdf");
  cloud.ClearRequests();
  DocPtr missing = Changed("missing", SyncService::UPLOAD_ADD);
  EXPECT_FALSE(up.AddMsg(missing));
  EXPECT_EQ(missing->file->errorCode, SyncService::DOC_UPLOAD_FILE_NOT_EXIST);
  EXPECT_EQ(Calls(paths::kPreUpload), 0u);
}

TEST_F(UploadDocTest, AfterAFaultClearsTheRerunLeavesTheFileAndTheRecordOnce) {
  CloudFault malformed;
  malformed.transport.malformedBody = true;
  struct Case {
    const char* name;
    const char* path;
    CloudFault fault;
    bool parts;
    bool rerunOk;  // false: the create was applied before its answer broke
    bool firstOk = false;  // the next attempt found the confirmed file and went on
  } cases[] = {
      {"pre-upload 401", paths::kPreUpload, Status(401), false, true},
      {"pre-upload 500", paths::kPreUpload, Status(500), false, true},
      {"pre-upload error envelope", paths::kPreUpload, notetest::Answer(10099), false, true},
      {"pre-upload malformed JSON", paths::kPreUpload, malformed, false, true},
      {"pre-upload cut", paths::kPreUpload, notetest::Cut(), false, true},
      {"part 500", paths::kRangeUpload, Status(500), true, true},
      {"part cut", paths::kRangeUpload, notetest::Cut(), true, true},
      {"confirm 500", paths::kConfirmRangeUpload, Status(500), true, true},
      {"confirm cut after it was applied", paths::kConfirmRangeUpload, notetest::Cut(), true, true, true},
      {"createSync 401", notetest::docpaths::kCreateSync, Status(401), false, true},
      {"createSync 500", notetest::docpaths::kCreateSync, Status(500), false, true},
      {"createSync error envelope", notetest::docpaths::kCreateSync, notetest::Answer(10099), false, true},
      {"createSync malformed JSON after it was applied", notetest::docpaths::kCreateSync, malformed, false, false},
      {"createSync cut after it was applied", notetest::docpaths::kCreateSync, notetest::Cut(), false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearFaults();
    // With parts, 3 MiB exceed the 1 MiB threshold and go as three parts of 1 MiB; without, 40000
    // bytes stay below 64 MiB and go whole.
    cloud.SetPartRule(c.parts ? kMiB : 64 * kMiB, kMiB);
    const std::string guid = "m" + std::to_string(++n);
    const std::string bytes = testsupport::Pattern(static_cast<std::size_t>(c.parts ? 3 * kMiB : 40000), n + 40);
    Store({guid, "doc.pdf", bytes});
    // The change count covers all of the user's documents and grows from case to case, so the
    // check needs the value from before this one.
    const int64_t changesBefore = cloud.UpdateCount(notetest::kOpenId, standin::cloud::kSyncDocuments);
    cloud.SetFault(c.path, c.fault);
    DocPtr first = Changed(guid, SyncService::UPLOAD_ADD);
    if (c.firstOk) {
      EXPECT_TRUE(up.AddMsg(first));
      EXPECT_EQ(Md5Of(cloud.FileBytes(first->documentKey)), Md5Of(bytes));
      EXPECT_EQ(cloud.UpdateCount(notetest::kOpenId, standin::cloud::kSyncDocuments), changesBefore + 1);
      // The first call already succeeded, so there is nothing to run again. The fault that is
      // still set is cleared at the top of the next round.
      continue;
    }
    EXPECT_FALSE(up.AddMsg(first));
    // A failed add rests with dirty 0 and File status 2.
    EXPECT_EQ(Cli("select dirty, b.status from Document a join File b on a.fileID = b.guid where a.guid = '" + guid +
                  "';"),
              "0|2\n");
    cloud.ClearFaults();
    // The action again, on the row as it rests.
    std::vector<std::vector<std::string>> rows = Rows(std::string("select ") + SyncService::Document::kSelectColumns +
                                                      " from Document where guid = '" + guid + "';");
    ASSERT_EQ(rows.size(), 1u);
    // The resting row is not dirty, so CheckDocTable would pass it over. It is read directly
    // instead, with the column list that GetDocObject expects, and given the add action again.
    DocPtr again = up.GetDocObject(rows[0]);
    ASSERT_NE(again, nullptr);
    again->localDataStatus = SyncService::UPLOAD_ADD;
    EXPECT_EQ(up.AddMsg(again), c.rerunOk);
    if (!c.rerunOk) {
      // The first create reached the cloud although its answer was unusable. The rerun is refused
      // with this code, yet the file and the single record in the cloud are as they should be.
      EXPECT_EQ(again->errorCode, DocBServerWorker::kCodeAlreadyApplied);
    }
    EXPECT_EQ(Md5Of(cloud.FileBytes(again->documentKey)), Md5Of(bytes));
    // One change for the document in the cloud: the record was applied once.
    EXPECT_FALSE(cloud.Element(notetest::kOpenId, standin::cloud::kSyncDocuments, guid).isNull());
    // Measured over the first call and the rerun together: a second change would mean that the
    // record had been applied twice.
    EXPECT_EQ(cloud.UpdateCount(notetest::kOpenId, standin::cloud::kSyncDocuments), changesBefore + 1);
  }
}

// The same rows for answers slower than the copy's transfer time-out; one result line per case.
// The stand-in applies a request before it delays the answer, as a slow server would.
TEST_F(UploadDocTest, AfterATimeOutClearsTheRerunLeavesTheFileAndTheRecordOnce) {
  // The normal run takes this branch: it starts a copy of the test program for this one test,
  // requires exit code 0 and compares the lines the copy printed. The copy skips the branch, runs
  // the cases and leaves the judging to its parent.
  if (!std::getenv(kTimeoutChildMark)) {
    const std::string folder = shorttimeout::CopyBeside(testsupport::SelfName());
    std::string out;
    ASSERT_EQ(shorttimeout::RunCopy(folder, testsupport::SelfName(), kTimeoutTest,
                                    {std::string(kTimeoutChildMark) + "=1"}, &out),
              0)
        << out;
    // In each line, rest is dirty and File status after the first failure, and code is the error
    // of the rerun, or 0 if it succeeded. The part and confirm lines have neither, because their
    // first call already succeeds.
    const std::vector<std::string> expected = {
        "pre-upload first=0 rest=0|2 rerun=1 code=0 file=1 record=1 changes=1",
        // Parts and the confirm were stored before their answers were lost: the next attempt
        // finds them and goes on.
        "part first=1 file=1 record=1 changes=1",
        "confirm first=1 file=1 record=1 changes=1",
        // The create stood before its answer was lost: the rerun meets it and stays failed.
        "createSync first=0 rest=0|2 rerun=0 code=" + std::to_string(DocBServerWorker::kCodeAlreadyApplied) +
            " file=1 record=1 changes=1",
    };
    EXPECT_EQ(shorttimeout::ResultLines(out), expected) << out;
    return;
  }
  CloudFault slow;
  slow.transport.delayMs = shorttimeout::kSlowAnswerMs;
  const struct {
    const char* name;
    const char* path;
    bool parts;
  } cases[] = {
      {"pre-upload", paths::kPreUpload, false},
      {"part", paths::kRangeUpload, true},
      {"confirm", paths::kConfirmRangeUpload, true},
      {"createSync", notetest::docpaths::kCreateSync, false},
  };
  std::ostringstream out;
  int n = 0;
  for (const auto& c : cases) {
    cloud.ClearFaults();
    cloud.SetPartRule(c.parts ? kMiB : 64 * kMiB, kMiB);
    const std::string guid = "t" + std::to_string(++n);
    const std::string bytes = testsupport::Pattern(static_cast<std::size_t>(c.parts ? 2 * kMiB : 40000), n + 60);
    Store({guid, "doc.pdf", bytes});
    const int64_t changesBefore = cloud.UpdateCount(notetest::kOpenId, standin::cloud::kSyncDocuments);
    // Describes the cloud's state for this case: whether the content matches, whether the record
    // exists, and how many changes were added since changesBefore. An upload applied once reads
    // "file=1 record=1 changes=1".
    const auto cloudSide = [&](const std::string& key) {
      std::ostringstream s;
      s << " file=" << (Md5Of(cloud.FileBytes(key)) == Md5Of(bytes))
        << " record=" << !cloud.Element(notetest::kOpenId, standin::cloud::kSyncDocuments, guid).isNull()
        << " changes=" << (cloud.UpdateCount(notetest::kOpenId, standin::cloud::kSyncDocuments) - changesBefore);
      return s.str();
    };
    cloud.SetFault(c.path, slow);
    DocPtr first = Changed(guid, SyncService::UPLOAD_ADD);
    const bool firstOk = up.AddMsg(first);
    // The leading word marks the line for the parent, which picks the result lines out of the
    // other output; the expected texts do not contain it.
    out << "result " << c.name << " first=" << firstOk;
    if (firstOk) {
      out << cloudSide(first->documentKey) << "\n";
      continue;
    }
    // The query answers "0|2" and a newline. Keeping three characters drops the newline, which
    // would otherwise split the result over two lines.
    out << " rest="
        << Cli("select dirty || '|' || b.status from Document a join File b on a.fileID = b.guid where a.guid = '" +
               guid + "';")
               .substr(0, 3);
    cloud.ClearFaults();
    std::vector<std::vector<std::string>> rows = Rows(std::string("select ") + SyncService::Document::kSelectColumns +
                                                      " from Document where guid = '" + guid + "';");
    // Problems are written into the line instead of being asserted. An ASSERT would leave the loop
    // and lose the remaining cases, while this way the parent's comparison shows which case went
    // wrong.
    if (rows.size() != 1u) {
      out << " no row\n";
      continue;
    }
    DocPtr again = up.GetDocObject(rows[0]);
    if (!again) {
      out << " unreadable\n";
      continue;
    }
    again->localDataStatus = SyncService::UPLOAD_ADD;
    const bool rerunOk = up.AddMsg(again);
    out << " rerun=" << rerunOk << " code=" << (rerunOk ? 0 : again->errorCode) << cloudSide(again->documentKey)
        << "\n";
  }
  // Printed in one piece after the last case, so that other output cannot fall between the parts
  // of a line.
  std::cout << out.str() << std::flush;
}

TEST_F(UploadDocTest, RecordCallsStopOnCodesThatWillNotChange) {
  // Code 10004 ends after one call and makes the row dirty again with status 5, so the next check
  // reads it. Code 20000 is tried four times, with pauses of at least 2000 ms in all, and then
  // rests as the failed add 21 with dirty 0.
  struct Case {
    int code;
    std::size_t calls;
    int minMs;
    const char* row;  // dirty|localDataStatus|deleted
  } cases[] = {
      {10004, 1, 0, "1|5|1\n"},
      {20000, 4, 2000, "0|21|1\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string guid = "rec" + std::to_string(++n);
    Store({guid, "r.pdf", "record " + std::to_string(n)});
    DocPtr d = Changed(guid, SyncService::UPLOAD_ADD);
    cloud.ClearRequests();
    cloud.SetFault(notetest::docpaths::kCreateSync, notetest::Answer(c.code));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(up.AddMsg(d));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    cloud.ClearFaults();
    EXPECT_EQ(Calls(notetest::docpaths::kCreateSync), c.calls);
    // Only a lower bound is checked, so a slow machine cannot fail the test, but retries without
    // pauses do.
    EXPECT_GE(ms.count(), c.minMs);
    EXPECT_EQ(DocRow(guid), c.row);
  }
}

TEST_F(UploadDocTest, ProcessSyncFailedRestsByCode) {
  // Codes 50000, 10002 and 10004 return the row to dirty 1 with status 5. Code 23000 does so only
  // when the record carries a file; without one the row rests at its action 22, as it does for
  // 401. A failed move, action 23, stays dirty and in the recycle bin.
  struct Case {
    int action;
    int code;
    bool withFile;
    const char* row;  // dirty|localDataStatus|deleted
  } cases[] = {
      {22, 50000, true, "1|5|1\n"},  {22, 10002, true, "1|5|1\n"}, {22, 10004, false, "1|5|1\n"},
      {22, 23000, true, "1|5|1\n"},  {22, 23000, false, "0|22|1\n"}, {22, 401, true, "0|22|1\n"},
      {23, 401, true, "1|23|0\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string guid = "p" + std::to_string(++n);
    SCOPED_TRACE(guid);
    Store({guid, "p.pdf", "p", "12", c.action == 23 ? 0 : 1});
    DocPtr d = Changed(guid, c.action);
    d->errorCode = c.code;
    // Detaches the file from the record in memory while the File row stays. That row must then
    // keep the status 1 from Store; with the file attached it becomes 2.
    if (!c.withFile) d->file = nullptr;
    ASSERT_TRUE(up.ProcessSyncFailed(d));
    EXPECT_EQ(DocRow(guid), c.row);
    EXPECT_EQ(Cli("select status from File where guid = 'f-" + guid + "';"), c.withFile ? "2\n" : "1\n");
  }
  // The failed move is read again as that move.
  std::list<DocPtr> list;
  ASSERT_TRUE(up.CheckDocTable(list));
  bool found = false;
  // "p7" is the guid of the last case above, so adding or moving cases changes the name to look
  // for. Its row rests with status 23, but deleted 0 decides, and the reader gives action 3 again.
  for (const DocPtr& d : list)
    if (d->guid == "p7") found = d->localDataStatus == 3;
  EXPECT_TRUE(found);
}

TEST_F(UploadDocTest, MovesToTheRecycleBinAndDeletesForGood) {
  // Never uploaded: sent first, then moved.
  Store({"fresh", "f.pdf", "fresh bytes", "-1", 0});
  DocPtr fresh = Changed("fresh", SyncService::UPLOAD_LOGIC_DELETE);
  // The sequence number -1 shows that the cloud has no such document. The move therefore needs the
  // whole add first, which is why one createSync precedes the one deleteSync.
  ASSERT_TRUE(up.LogicDeleteMsg(fresh));
  EXPECT_EQ(Calls(notetest::docpaths::kCreateSync), 1u);
  EXPECT_EQ(Calls(notetest::docpaths::kDeleteSync), 1u);
  EXPECT_EQ(cloud.FileBytes(fresh->documentKey), "fresh bytes");
  EXPECT_EQ(DocRow("fresh"), "0|0|0\n");

  // Sending it fails: no move is asked.
  Store({"stuck", "s.pdf", "stuck bytes", "-1", 0});
  cloud.ClearRequests();
  // The 401 comes as the code in the answer's envelope here, not as the transport status that
  // Status(401) would set.
  cloud.SetFault(paths::kPreUpload, notetest::Answer(401));
  EXPECT_FALSE(up.LogicDeleteMsg(Changed("stuck", SyncService::UPLOAD_LOGIC_DELETE)));
  cloud.ClearFaults();
  EXPECT_EQ(Calls(notetest::docpaths::kDeleteSync), 0u);

  // For good without a key: no call, rows and folder gone.
  Store({"local", "l.pdf", "l", "-1", -1});
  cloud.ClearRequests();
  // With an empty key there is nothing in the cloud to remove, so the delete succeeds locally
  // without a request.
  ASSERT_TRUE(up.PhysicalDeleteMsg(Changed("local", SyncService::UPLOAD_PHYSCIS_DELETE)));
  EXPECT_EQ(Calls(notetest::docpaths::kDeleteSync), 0u);
  EXPECT_EQ(DocRow("local"), "");
  EXPECT_FALSE(fs::exists(documents + "local"));

  // Refused: stays in the recycle bin and is no longer sent.
  Store({"kept", "k.pdf", "k", "12", -1, 0, 1, std::string(32, 'b')});
  cloud.SetFault(notetest::docpaths::kDeleteSync, notetest::Answer(20000));
  EXPECT_FALSE(up.PhysicalDeleteMsg(Changed("kept", SyncService::UPLOAD_PHYSCIS_DELETE)));
  // One call, although createSync is tried four times for the same code 20000. The refusal changes
  // deleted from -1 to 0 and clears dirty, and the file stays on disk.
  EXPECT_EQ(Calls(notetest::docpaths::kDeleteSync), 1u);
  EXPECT_EQ(DocRow("kept"), "0|0|0\n");
  EXPECT_TRUE(fs::exists(documents + "kept/k.pdf"));
}

TEST_F(UploadDocTest, AnEmptyLocalFileIsFetchedAgainAndSentAsAModify) {
  const std::string bytes = testsupport::Pattern(4000, 8);
  // The cloud holds the real content under the key that the row carries, while the local file is
  // empty. The action has to fetch that content instead of sending the empty file: one download,
  // no pre-upload, then the record update.
  const std::string key = cloud.SeedFile(notetest::kOpenId, "e.pdf", bytes, 3, "pdf");
  Store({"empty", "e.pdf", "", "12", 1, 5, 1, key});
  DocPtr d = Changed("empty", SyncService::LOCAL_FILE_CONTENT_MODIFY);
  ASSERT_TRUE(up.LocalFileContentModifyMsg(d));
  EXPECT_EQ(Md5sum(documents + "empty/e.pdf"), Md5Of(bytes));
  EXPECT_EQ(Calls(paths::kPreUpload), 0u);
  EXPECT_EQ(Calls(paths::kDownload), 1u);
  EXPECT_EQ(Calls(notetest::docpaths::kUpdateSync), 1u);
  EXPECT_EQ(DocRow("empty"), "0|0|1\n");

  // The cloud lost it too: the failure is recorded with the download action.
  Store({"lost", "x.pdf", "", "12", 1, 5, 1, std::string(32, 'c')});
  EXPECT_FALSE(up.LocalFileContentModifyMsg(Changed("lost", SyncService::LOCAL_FILE_CONTENT_MODIFY)));
  // The row rests with action 32 in place of the upload action it was called with. No cloud file
  // was seeded under this key, so the download cannot succeed.
  EXPECT_EQ(DocRow("lost"), "0|32|1\n");
}

TEST_F(UploadDocTest, AFailedAddComesBackAsAnAddAndItsFileReachesTheCloud) {
  const std::string bytes = testsupport::Pattern(30000, 77);
  Store({"lateadd", "doc.pdf", bytes});
  cloud.SetFault(paths::kPreUpload, Status(500));
  EXPECT_FALSE(up.AddMsg(Changed("lateadd", SyncService::UPLOAD_ADD)));
  cloud.ClearFaults();
  EXPECT_EQ(Cli("select dirty, localDataStatus from Document where guid = 'lateadd';"), "0|21\n");

  SyncService::DocSyncProxy& proxy = SyncService::DocSyncProxy::instance();
  // The proxy is shared by the whole process, so entries queued earlier are dropped before its
  // request is read.
  proxy.ClearQueue();
  proxy.m_uploadDoc = &up;
  // The checks up to the reset of m_uploadDoc are EXPECTs on purpose of order: an ASSERT would
  // return early and leave the proxy pointing at a fixture member that is about to be destroyed.
  EXPECT_EQ(proxy.ResetFailedData(), 1u);
  SyncService::Doc_Sync_Request request;
  EXPECT_TRUE(proxy.GetLocalSyncData(request));
  proxy.m_uploadDoc = nullptr;
  ASSERT_EQ(request.localList.size(), 1u);
  // The row still has the sequence number -1, so the reader derives action 1 from it and not from
  // the resting 21. Read as a modify, it would send the record without the file.
  DocPtr again = request.localList.front();
  // Local action 1: the pass sends it as an add, file included.
  ASSERT_EQ(again->localDataStatus, 1);
  again->localDataStatus = SyncService::UPLOAD_ADD;
  ASSERT_TRUE(up.AddMsg(again));
  EXPECT_EQ(Md5Of(cloud.FileBytes(again->documentKey)), Md5Of(bytes));
  EXPECT_FALSE(cloud.Element(notetest::kOpenId, standin::cloud::kSyncDocuments, "lateadd").isNull());
  EXPECT_EQ(DocRow("lateadd"), "0|0|1\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
