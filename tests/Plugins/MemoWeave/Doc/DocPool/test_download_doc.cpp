// The download side of one document against the stand-in cloud: the file lands in its folder
// through a checked temporary copy, unchanged or renamed files are not fetched again, failures
// are recorded for a later pass, and cloud-given names never reach outside the document's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <filesystem>
#include <functional>
#include <thread>

#include <Poco/Delegate.h>

#include "Plugins/MemoWeave/Doc/DocCommon/IWorker.h"
#include "Plugins/MemoWeave/Doc/DocPool/DownloadDoc.h"
#include "Plugins/MemoWeave/Doc/DocSyncFailErrCode.h"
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

// A download that fails leaves this value in localDataStatus, so the failed rows checked below
// begin with "32|0|", while a finished one begins with "0|0|".
constexpr int kDownloadModify = 32;
// Set in the environment only for the copy of the test program that the time-out test starts; the
// test looks at it to know which of its two halves to run.
const char* const kTimeoutChildMark = "DOC_DOWNLOAD_TIMEOUT_CHILD";
// Has to stay equal to the fixture and test name of the time-out test below, since the started
// copy is told by this string what to run.
const char* const kTimeoutTest = "DownloadDocTest.ATimeOutNeverReplacesTheGoodFileAndTheRerunSucceeds";

using testsupport::Md5Of;
using testsupport::Md5sum;

// The names in folder, sorted; empty when it does not exist.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  // The error_code forms keep a missing folder from throwing: ec is set, the loop body is not
  // entered and the list stays empty. An error while stepping ends the loop with the names read so
  // far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  // A directory is read in no fixed order, and the tests compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

// A fault that only sets the HTTP status. How many requests it hits is decided by the caller
// through SetFault, whose optional last argument is a count.
CloudFault Status(int status) {
  CloudFault f;
  f.transport.status = status;
  return f;
}

class DownloadDocTest : public notetest::DocServerFixture {
 protected:
  void SetUp() override {
    DocServerFixture::SetUp();
    // A fatal failure here makes gtest skip the test body, so no test runs with a worker or
    // downloader that did not initialise.
    ASSERT_TRUE(owner.Init(nullptr));
    ASSERT_TRUE(download.Init(&owner));
  }

  // A live document of the cloud whose file holds bytes, as the pool hands it to a download.
  DocPtr CloudDoc(const std::string& guid, const std::string& name, const std::string& bytes) {
    DocPtr d = MakeDoc(guid, 1, kDownloadModify);
    // The record goes in without a file object; the tests read last->file afterwards, so the
    // download has to supply it.
    d->file = nullptr;
    d->name = name;
    d->mime = "pdf";
    // The key ties the record to the seeded bytes. Tests that change the content seed again and
    // put the new key on the same record.
    d->documentKey = cloud.SeedFile(notetest::kOpenId, name, bytes, 3, "pdf");
    d->domainAddr = cloud.FileServiceUrl();
    d->updateSequenceNum = 5;
    d->documentSize = static_cast<int64_t>(bytes.size());
    return d;
  }
  // Downloads a fresh copy of d (the pool's records are new for every pass).
  bool Run(const DocPtr& d, const std::function<bool(SyncService::DownloadDoc&, DocPtr)>& action = nullptr) {
    // The download writes into the record it is given, so it works on a copy and d can be run
    // again unchanged. Copying the struct would still share the file pointer, which is why it is
    // cleared next.
    DocPtr copy = std::make_shared<SyncService::Document>(*d);
    copy->file = nullptr;
    // Set before the action runs, because the start handler in the first test reads
    // last->file->path while ModifyMsg is still under way.
    last = copy;
    return action ? action(download, copy) : download.ModifyMsg(copy);
  }

  // Plain joining, so documents has to end in a separator. An empty guid gives the documents
  // folder itself, which the test of hostile guids relies on.
  std::string Folder(const std::string& guid) const { return documents + guid; }
  // "localDataStatus|dirty|name|fileID" of the Document row; empty without one.
  std::string DocRow(const std::string& guid) {
    // The output ends in a newline, so full comparisons add "\n" and the others cut a prefix: 4
    // characters for "0|0|", 5 for "32|0|". Without a row the prefix is empty, and the check fails
    // instead of throwing.
    return Cli("select localDataStatus, dirty, name, fileID from Document where guid = '" + guid + "';");
  }
  // "status|path|metaId" of the document's File row.
  std::string FileRow(const std::string& guid) {
    // The inner join shows a File row only when a Document row points to it through fileID; a File
    // row on its own has to be queried directly.
    return Cli("select b.status, b.path, b.metaId from Document a join File b on a.fileID = b.guid where a.guid = '" +
               guid + "';");
  }
  // Counts since the last ClearRequests, so a test that does not clear sees a running total.
  std::size_t Downloads() const { return cloud.RequestsTo(paths::kDownload).size(); }

  // Declared before download, and so destroyed after it, because download is given its address in
  // SetUp.
  SyncService::IWorker owner;
  SyncService::DownloadDoc download;
  DocPtr last;
};

// Each case starts with a leftover in the folder and watches the path at the start event, which
// tells a direct download from one that goes through the guid and is moved afterwards.
TEST_F(DownloadDocTest, TheFileLandsUnderItsCleanedNameAndTheFolderKeepsOnlyIt) {
  struct Case {
    const char* name;
    const char* cloudName;
    const char* stored;
    bool viaGuid;  // fetched under the guid, then moved to its name
  } cases[] = {
      {"characters a name cannot hold", "re:port?.docx", "report.docx", false},
      {"a name GBK cannot hold", "\xF0\x9F\x98\x80 plan.pdf", "\xF0\x9F\x98\x80 plan.pdf", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string guid = "g" + std::to_string(++n);
    const std::string bytes = testsupport::Pattern(70000, n);
    DocPtr d = CloudDoc(guid, c.cloudName, bytes);
    fs::create_directories(Folder(guid));
    testsupport::WriteFile(Folder(guid) + "/stale.bin", "old");
    std::string startedAt;
    std::function<void(const void*)> onStart = [&](const void*) { startedAt = last->file->path; };
    // Poco::delegate wants an object and a member function, so this small type passes the event on
    // to the lambda.
    struct Subscriber {
      std::function<void(const void*)>* f;
      void On(const void* sender) { (*f)(sender); }
    } subscriber{&onStart};
    download.m_startEvent += Poco::delegate(&subscriber, &Subscriber::On);
    ASSERT_TRUE(Run(d));
    // The subscriber is a local of this pass while download lives on to the next one, so the
    // handler is taken off before the pass ends.
    download.m_startEvent -= Poco::delegate(&subscriber, &Subscriber::On);

    const std::string path = Folder(guid) + "/" + c.stored;
    // For the second case, with guid "g2", the start event has to show ".../g2/g2", although the
    // file ends up under its cloud name.
    EXPECT_EQ(startedAt, c.viaGuid ? Folder(guid) + "/" + guid : path);
    EXPECT_EQ(Md5sum(path), Md5Of(bytes));
    // Shows that stale.bin was swept and that neither a temporary copy nor the file named by the
    // guid was left behind.
    EXPECT_EQ(Listing(Folder(guid)), std::vector<std::string>{c.stored});
    EXPECT_EQ(DocRow(guid), "0|0|" + std::string(c.stored) + "|" + last->file->guid + "\n");
    EXPECT_EQ(FileRow(guid), "3|" + path + "|" + d->documentKey + "\n");
  }
}

// The cloud's file information naming a digest no copy has.
CloudFault ZeroDigestInfo(DownloadDocTest& t, const DocPtr& d) {
  // A successful answer with code 0, not an error, so that the download gets past the file
  // information and fails only when it compares digests.
  Json::Value info(Json::objectValue);
  info["name"] = d->name;
  info["checkSum"] = std::string(32, '0');
  // Matches the 1000 bytes the calling test seeds, which leaves the digest as the only thing that
  // differs.
  info["fileSize"] = 1000;
  info["domain"] = t.cloud.FileServiceUrl();
  Json::Value data(Json::objectValue);
  data["metaInfo"] = info;
  return notetest::Answer(0, data);
}

TEST_F(DownloadDocTest, TriesFourTimesHalfASecondApartButNotAfter401OrAStop) {
  struct Case {
    const char* name;
    std::function<void(DownloadDocTest&, const DocPtr&)> arrange;
    bool ok;
    std::size_t requests;
    // The lower bounds follow from a pause of 500 ms after each failed try: three failures give 3
    // x 500 = 1500, and four give 2000, as the last failure is followed by a pause too. One
    // request that is not repeated has a lower bound of 0.
    int minMs, maxMs;
    // An HTTP failure is recorded as its status, such as 500 or 401, and a digest mismatch as the
    // download's own code. Cases that succeed put 0 here, and it is not checked.
    int fileCode;  // the file's code when it failed
  } cases[] = {
      // The copy is checked while it streams in against the service's digest; without that
      // digest it is read again, and refused when it is not the cloud's.
      {"no digest from the service, the cloud's copy",
       [](DownloadDocTest& t, const DocPtr&) {
         CloudFault noDigest;
         noDigest.dropMd5Header = true;
         t.cloud.SetFault(paths::kDownload, noDigest);
       },
       true, 1, 0, 450, 0},
      {"no digest from the service, a copy that is not the cloud's",
       [](DownloadDocTest& t, const DocPtr& d) {
         // Without the service's digest the only one left to compare with is the checksum from the
         // file information, which the second fault makes wrong.
         CloudFault noDigest;
         noDigest.dropMd5Header = true;
         t.cloud.SetFault(paths::kDownload, noDigest);
         t.cloud.SetFault(paths::kFileInfo, ZeroDigestInfo(t, d));
       },
       false, 4, 2000, 6000, SyncService::DOC_DOWNLOAD_FILE_MD5_FAILED},
      {"three failures then success", [](DownloadDocTest& t, const DocPtr&) { t.cloud.SetFault(paths::kDownload, Status(500), 3); },
       true, 4, 1500, 5000, 0},
      {"four failures", [](DownloadDocTest& t, const DocPtr&) { t.cloud.SetFault(paths::kDownload, Status(500), 4); },
       false, 4, 2000, 6000, 500},
      {"401 is not tried again", [](DownloadDocTest& t, const DocPtr&) { t.cloud.SetFault(paths::kDownload, Status(401), 4); },
       false, 1, 0, 450, 401},
      {"every copy differs from the cloud's MD5",
       [](DownloadDocTest& t, const DocPtr& d) { t.cloud.SetFault(paths::kFileInfo, ZeroDigestInfo(t, d)); },
       false, 4, 2000, 6000, SyncService::DOC_DOWNLOAD_FILE_MD5_FAILED},
  };
  constexpr int kLoadSlackMs = 3000;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string guid = "r" + std::to_string(++n);
    DocPtr d = CloudDoc(guid, "r.pdf", testsupport::Pattern(1000, n));
    // Faults and requests of the case before are cleared first, so that arrange starts from a
    // working cloud and Downloads() counts this case alone. The record has to exist by then,
    // because some cases read its name.
    cloud.ClearFaults();
    cloud.ClearRequests();
    c.arrange(*this, d);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(d), c.ok);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(Downloads(), c.requests);
    EXPECT_GE(ms.count(), c.minMs);
    // The request count shows the tries; the upper bound only catches a wait the case has no
    // reason for, with room for a loaded machine.
    EXPECT_LE(ms.count(), c.maxMs + kLoadSlackMs);
    if (c.ok) {
      EXPECT_EQ(DocRow(guid).substr(0, 4), "0|0|");
      continue;
    }
    EXPECT_EQ(last->file->errorCode, c.fileCode);
    EXPECT_EQ(DocRow(guid).substr(0, 5), "32|0|");
    EXPECT_EQ(FileRow(guid).substr(0, 2), "2|");
    // This guid had no earlier copy, so a file here could only be one that failed its check.
    EXPECT_FALSE(fs::exists(Folder(guid) + "/r.pdf"));
  }

  // A stop from another thread ends the running transfer and the tries.
  cloud.ClearFaults();
  // 200000 bytes in pieces of 1024 every 20 ms are 196 pieces, or about 3.9 s. Ending in under 3 s
  // therefore shows that the stop cut the transfer short.
  DocPtr d = CloudDoc("slow", "s.pdf", testsupport::Pattern(200000, 9));
  CloudFault slow;
  slow.transport.trickleBytes = 1024;
  slow.transport.trickleIntervalMs = 20;
  cloud.SetFault(paths::kDownload, slow);
  cloud.ClearRequests();
  std::thread stopper([&] {
    // Waits until the download request has arrived, so that the stop meets a running transfer and
    // not the steps before it.
    WaitUntil([&] { return Downloads() > 0; }, 10000);
    owner.StopCurlTask();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Run(d));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  // A single request shows that the stop also ended the tries; a plain transfer failure would have
  // been tried again.
  EXPECT_EQ(Downloads(), 1u);
  owner.StartCurlTask();
}

TEST_F(DownloadDocTest, AFileInPlaceOrRenamedInTheCloudIsNotFetchedAgain) {
  const std::string bytes = testsupport::Pattern(50000, 3);
  DocPtr d = CloudDoc("same", "a.pdf", bytes);
  ASSERT_TRUE(Run(d));
  ASSERT_EQ(Downloads(), 1u);
  // Kept to show that the rename below updates the same File row; together with the count of 1 it
  // rules out a second row for the document.
  const std::string fileGuid = last->file->guid;

  // Unchanged: the copy in place is taken.
  ASSERT_TRUE(Run(d));
  EXPECT_EQ(Downloads(), 1u);

  // Renamed in the cloud: the old file moves to the new name and the rows follow.
  d->name = "b.pdf";
  ASSERT_TRUE(Run(d));
  EXPECT_EQ(Downloads(), 1u);
  EXPECT_EQ(Listing(Folder("same")), std::vector<std::string>{"b.pdf"});
  EXPECT_EQ(Md5sum(Folder("same") + "/b.pdf"), Md5Of(bytes));
  EXPECT_EQ(DocRow("same"), "0|0|b.pdf|" + fileGuid + "\n");
  EXPECT_EQ(FileRow("same"), "3|" + Folder("same") + "/b.pdf|" + d->documentKey + "\n");
  EXPECT_EQ(Cli("select count(*) from File;"), "1\n");

  // Changed content under the same name is fetched.
  const std::string v2 = testsupport::Pattern(50000, 4);
  d->documentKey = cloud.SeedFile(notetest::kOpenId, "b.pdf", v2, 3, "pdf");
  ASSERT_TRUE(Run(d));
  // The total includes the first download, as the requests are not cleared in this test.
  EXPECT_EQ(Downloads(), 2u);
  EXPECT_EQ(Md5sum(Folder("same") + "/b.pdf"), Md5Of(v2));
  EXPECT_EQ(FileRow("same"), "3|" + Folder("same") + "/b.pdf|" + d->documentKey + "\n");
}

TEST_F(DownloadDocTest, AFaultNeverReplacesTheGoodFileAndTheRerunSucceeds) {
  const std::string v1 = testsupport::Pattern(60000, 1);
  // The same length as v1, so size cannot tell the two versions apart and only the digest shows
  // which one is on disk.
  const std::string v2 = testsupport::Pattern(60000, 2);
  DocPtr d = CloudDoc("kept", "k.pdf", v1);
  ASSERT_TRUE(Run(d));
  const std::string path = Folder("kept") + "/k.pdf";
  // From here the record asks for v2 while v1 lies in the folder. The cases follow one another
  // without a reset, so v1 has to outlast all five failures in a row.
  d->documentKey = cloud.SeedFile(notetest::kOpenId, "k.pdf", v2, 3, "pdf");

  CloudFault wrongDigest;
  wrongDigest.wrongMd5 = true;
  struct Case {
    const char* name;
    const char* path;
    CloudFault fault;
  } cases[] = {
      {"file info HTTP 500", paths::kFileInfo, Status(500)},
      {"token HTTP 500", paths::kStsToken, Status(500)},
      {"download HTTP 500", paths::kDownload, Status(500)},
      {"download body cut", paths::kDownload, notetest::Cut()},
      {"download digest wrong", paths::kDownload, wrongDigest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearFaults();
    // Given without a count, so the fault holds through every try of the download and the run as a
    // whole fails.
    cloud.SetFault(c.path, c.fault);
    EXPECT_FALSE(Run(d));
    EXPECT_EQ(Md5sum(path), Md5Of(v1));
    EXPECT_EQ(DocRow("kept").substr(0, 5), "32|0|");
    // The row already carries the new key and the final path although the bytes there are still
    // v1; the status of 2, against 3 after a success, is what marks the copy as not current.
    EXPECT_EQ(FileRow("kept"), "2|" + path + "|" + d->documentKey + "\n");
  }
  cloud.ClearFaults();
  ASSERT_TRUE(Run(d));
  EXPECT_EQ(Md5sum(path), Md5Of(v2));
  EXPECT_EQ(Listing(Folder("kept")), std::vector<std::string>{"k.pdf"});
  EXPECT_EQ(DocRow("kept").substr(0, 4), "0|0|");
  EXPECT_EQ(FileRow("kept").substr(0, 2), "3|");
}

// Answers slower than the copy's request time-out, at file info and token; one result line each,
// then one for the rerun. A file transfer ends on a stall, not after a total time, so the rerun's
// download starts as late and is still waited for.
TEST_F(DownloadDocTest, ATimeOutNeverReplacesTheGoodFileAndTheRerunSucceeds) {
  // Without the mark this is the outer run: it starts a copy of the program with short time-outs,
  // lets that copy do the work below the return, and compares the lines it prints.
  if (!std::getenv(kTimeoutChildMark)) {
    const std::string folder = shorttimeout::CopyBeside(testsupport::SelfName());
    std::string out;
    ASSERT_EQ(shorttimeout::RunCopy(folder, testsupport::SelfName(), kTimeoutTest,
                                    {std::string(kTimeoutChildMark) + "=1"}, &out),
              0)
        << out;
    const std::string fault = " ok=0 old=1 row=32|0| file=failed-at-final-path listing=k.pdf";
    const std::vector<std::string> expected = {"file info" + fault, "token" + fault,
                                               "rerun ok=1 new=1 row=0|0| file=3| listing=k.pdf"};
    EXPECT_EQ(shorttimeout::ResultLines(out), expected) << out;
    return;
  }
  const std::string v1 = testsupport::Pattern(60000, 1);
  const std::string v2 = testsupport::Pattern(60000, 2);
  DocPtr d = CloudDoc("kept", "k.pdf", v1);
  ASSERT_TRUE(Run(d));
  const std::string path = Folder("kept") + "/k.pdf";
  d->documentKey = cloud.SeedFile(notetest::kOpenId, "k.pdf", v2, 3, "pdf");
  // Joins the names with commas, so a temporary copy left behind would show up as a second name in
  // the result line.
  const auto listing = [this] {
    std::string joined;
    for (const std::string& name : Listing(Folder("kept"))) joined += (joined.empty() ? "" : ",") + name;
    return joined;
  };
  CloudFault slow;
  slow.transport.delayMs = shorttimeout::kSlowAnswerMs;
  const struct {
    const char* name;
    const char* path;
  } cases[] = {{"file info", paths::kFileInfo}, {"token", paths::kStsToken}};
  std::ostringstream out;
  for (const auto& c : cases) {
    cloud.ClearFaults();
    cloud.SetFault(c.path, slow);
    const bool ok = Run(d);
    const bool failedAtFinal = FileRow("kept") == "2|" + path + "|" + d->documentKey + "\n";
    // The child prints what it found instead of asserting it, so the outer run can compare all
    // lines at once. ResultLines gives them back without the leading "result ", which is why the
    // expected strings lack it.
    out << "result " << c.name << " ok=" << ok << " old=" << (Md5sum(path) == Md5Of(v1))
        << " row=" << DocRow("kept").substr(0, 5) << " file=" << (failedAtFinal ? "failed-at-final-path" : FileRow("kept"))
        << " listing=" << listing() << "\n";
  }
  cloud.ClearFaults();
  // The delay moves from the requests that timed out to the file transfer itself, and the run has
  // to succeed in spite of it.
  cloud.SetFault(paths::kDownload, slow);
  const bool ok = Run(d);
  out << "result rerun ok=" << ok << " new=" << (Md5sum(path) == Md5Of(v2)) << " row=" << DocRow("kept").substr(0, 4)
      << " file=" << FileRow("kept").substr(0, 2) << " listing=" << listing() << "\n";
  std::cout << out.str() << std::flush;
}

TEST_F(DownloadDocTest, RecordsWhatCannotBeStoredOrFetched) {
  // A key of 31 characters makes no File row: recorded, nothing fetched.
  DocPtr shortKey = CloudDoc("short", "s.pdf", "x");
  // Seeded keys have 32 characters; taking one off gives the 31 that the download turns down
  // before it asks for file information.
  shortKey->documentKey.pop_back();
  EXPECT_FALSE(Run(shortKey));
  EXPECT_TRUE(notetest::LogHas("File metaID  error!!!"));
  EXPECT_EQ(cloud.RequestsTo(paths::kFileInfo).size(), 0u);
  EXPECT_EQ(DocRow("short").substr(0, 5), "32|0|");
  EXPECT_EQ(Cli("select status, path from File where metaId = '" + shortKey->documentKey + "';"),
            "2|" + Folder("short") + "/s.pdf\n");

  // A folder standing at the file's path: 2300, the row keeps the action.
  DocPtr blocked = CloudDoc("blocked", "b.pdf", "bytes");
  // The inner folder keeps b.pdf from being empty, so a plain remove or rename cannot clear the
  // way for the file.
  fs::create_directories(Folder("blocked") + "/b.pdf/inner");
  EXPECT_FALSE(Run(blocked));
  EXPECT_EQ(last->file->errorCode, SyncService::DOC_DOWNLOAD_FILE_OCCUPIED);
  EXPECT_EQ(DocRow("blocked").substr(0, 5), "32|0|");
  EXPECT_EQ(FileRow("blocked").substr(0, 2), "2|");
  EXPECT_TRUE(fs::is_directory(Folder("blocked") + "/b.pdf/inner"));
}

TEST_F(DownloadDocTest, ARecycledDocumentIsCompletedFromTheBusinessServerFirst) {
  const std::string bytes = testsupport::Pattern(3000, 7);
  DocPtr cloudDoc = CloudDoc("bin", "bin.pdf", bytes);
  Json::Value record(Json::objectValue);
  record["guid"] = "bin";
  record["name"] = "bin.pdf";
  record["mime"] = "pdf";
  record["documentKey"] = cloudDoc->documentKey;
  record["domainAddr"] = cloud.FileServiceUrl();
  record["documentSize"] = 3000;
  record["deleted"] = 0;
  // CloudDoc only seeded the bytes. This adds the document's record, which the download looks up
  // by guid.
  SeedJson(record);

  // Lets Run call LogicDeleteMsg in place of its default ModifyMsg, with the same fresh copy and
  // the same use of last.
  const auto logicDelete = [](SyncService::DownloadDoc& dl, DocPtr d) { return dl.LogicDeleteMsg(d); };
  // Nothing from the cloud record is put on this one, so the key found in the row afterwards has
  // to come from the lookup.
  DocPtr bare = MakeDoc("bin", 0, 33);
  bare->file = nullptr;
  ASSERT_TRUE(Run(bare, logicDelete));
  EXPECT_EQ(cloud.RequestsTo(notetest::docpaths::kGet).size(), 1u);
  EXPECT_EQ(Md5sum(Folder("bin") + "/bin.pdf"), Md5Of(bytes));
  EXPECT_EQ(Cli("select deleted, localDataStatus, documentKey from Document where guid = 'bin';"),
            "0|0|" + cloudDoc->documentKey + "\n");

  // The lookup fails: nothing written, nothing created.
  DocPtr unknown = MakeDoc("nowhere", 0, 33);
  unknown->file = nullptr;
  EXPECT_FALSE(Run(unknown, logicDelete));
  EXPECT_EQ(Cli("select count(*) from Document where guid = 'nowhere';"), "0\n");
  // The one row belongs to "bin" from the first half; the failed lookup added none.
  EXPECT_EQ(Cli("select count(*) from File;"), "1\n");
  EXPECT_FALSE(fs::exists(Folder("nowhere")));
}

TEST_F(DownloadDocTest, HostileGuidsAndNamesTouchNothingOutsideTheDocumentsFolder) {
  // Another document with its file, and a file beside the store.
  fs::create_directories(Folder("victim"));
  testsupport::WriteFile(Folder("victim") + "/v.pdf", "victim");
  testsupport::WriteFile(storage + "/Note/outside.txt", "outside");
  // With the guid "link", a download that followed the link would write x.pdf into the victim's
  // folder.
  fs::create_symlink(Folder("victim"), Folder("link"));
  // A document folder whose file is a link to a file outside the documents folder.
  fs::create_directories(Folder("linked"));
  fs::create_symlink(storage + "/Note/outside.txt", Folder("linked") + "/x.pdf");
  struct Case {
    const char* guid;
    const char* name;
  } cases[] = {
      {"", "v.pdf"}, {"..", "v.pdf"}, {".", "x.pdf"}, {"../Note", "x.pdf"}, {"a/b", "x.pdf"},
      {"link", "x.pdf"}, {"linked", "x.pdf"}, {"ok", ".."}, {"ok", "."}, {"ok", "???"}, {"ok", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.guid) + " / " + c.name);
    cloud.ClearRequests();
    DocPtr d = CloudDoc(c.guid, c.name, "bytes");
    EXPECT_FALSE(Run(d));
    // No file information was asked for, so the refusal comes before the first request and not
    // after a failed download.
    EXPECT_TRUE(cloud.RequestsTo(paths::kFileInfo).empty());
    EXPECT_EQ(Cli("select count(*) from Document;"), "0\n");
    EXPECT_EQ(Cli("select count(*) from File;"), "0\n");
  }
  EXPECT_EQ(Listing(Folder("victim")), std::vector<std::string>{"v.pdf"});
  EXPECT_EQ(testsupport::ReadFile(storage + "/Note/outside.txt"), "outside");
  // No "ok" folder either: a bad name is refused before the document's folder is made.
  EXPECT_EQ(Listing(documents), (std::vector<std::string>{"link", "linked", "victim"}));
  EXPECT_TRUE(fs::is_symlink(Folder("linked") + "/x.pdf"));

  // Climbing characters inside a name are only removed.
  DocPtr climbing = CloudDoc("fine", "../../up.pdf", "bytes");
  ASSERT_TRUE(Run(climbing));
  // "../../up.pdf" loses its two slashes and keeps its four dots, which leaves one ordinary name
  // inside the folder.
  EXPECT_EQ(Listing(Folder("fine")), std::vector<std::string>{"....up.pdf"});
}

TEST_F(DownloadDocTest, ADeleteForGoodRemovesRowsAndFolder) {
  DocPtr d = CloudDoc("doomed", "d.pdf", "bytes");
  ASSERT_TRUE(Run(d));
  DocPtr gone = MakeDoc("doomed", -1, 34);
  EXPECT_TRUE(download.PhysicalDeleteMsg(gone));
  EXPECT_EQ(Cli("select (select count(*) from Document) || '/' || (select count(*) from File);"), "0/0\n");
  EXPECT_FALSE(fs::exists(Folder("doomed")));
  // Only the document's own folder goes; the folder that holds all documents has to stay.
  EXPECT_TRUE(fs::exists(documents));
}

TEST_F(DownloadDocTest, GetDocObjectLoadsAStoredDocumentForADownload) {
  EXPECT_EQ(download.GetDocObject("nobody"), nullptr);
  EXPECT_TRUE(notetest::LogHas("Can not find guid :nobody"));

  // The row is stored with status 0, spaces around the key and a fileID that has no File row, so
  // the checks below show what loading changes: the status becomes 32 and the key is trimmed.
  Cli("insert into Document (guid, deleted, updateSequenceNum, createTime, updateTime, name, mime, documentKey, "
      "documentSize, fileID, localDataStatus, dirty) values ('known', 1, 8, 1, 2, 'k.pdf', 'pdf', ' key ', 5, 'f1', 0, "
      "0);");
  DocPtr d = download.GetDocObject("known");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->localDataStatus, kDownloadModify);
  EXPECT_EQ(d->name, "k.pdf");
  EXPECT_EQ(d->documentKey, "key");
  EXPECT_EQ(d->fileID, "f1");
  // A file object is there even though no File row "f1" exists, but its guid is empty; the link to
  // the row is kept in fileID alone.
  ASSERT_NE(d->file, nullptr);
  EXPECT_TRUE(d->file->guid.empty());
}

TEST_F(DownloadDocTest, ADocumentOf200MiB) {
  constexpr int64_t kSize = 200LL * 1024 * 1024;
  cloud.SetKeptBytesLimit(kSize + 1);
  std::string bytes = testsupport::Pattern(static_cast<std::size_t>(kSize), 11);
  // Taken now because the bytes are dropped before the download; the file on disk is compared with
  // this digest alone.
  const std::string md5 = Md5Of(bytes);
  DocPtr d = CloudDoc("big", "big.bin", bytes);
  bytes.clear();
  // clear() keeps the capacity, so this asks for the 200 MiB to be given back before the download
  // starts.
  bytes.shrink_to_fit();
  ASSERT_TRUE(Run(d));
  EXPECT_EQ(Md5sum(Folder("big") + "/big.bin"), md5);
  EXPECT_EQ(last->documentSize, kSize);
  EXPECT_EQ(Cli("select documentSize from Document where guid = 'big';"), std::to_string(kSize) + "\n");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
