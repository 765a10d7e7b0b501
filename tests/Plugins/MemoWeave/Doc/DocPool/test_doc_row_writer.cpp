// Downloads whose folder sweep and rows go to the row writer: what several documents written in one
// transaction leave is what each written alone leaves, and a document whose rows the store refuses
// fails alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Doc/DocCommon/IWorker.h"
#include "Plugins/MemoWeave/Doc/DocPool/DocRowWriter.h"
#include "Plugins/MemoWeave/Doc/DocPool/DownloadDoc.h"
#include "tests/Plugins/MemoWeave/support/DocServerFixture.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using notetest::DocPtr;

constexpr int kDownloadModify = 32;

class DocRowWriterTest : public notetest::DocServerFixture {
 protected:
  void SetUp() override {
    DocServerFixture::SetUp();
    ASSERT_TRUE(owner.Init(nullptr));
    ASSERT_TRUE(download.Init(&owner));
  }

  DocPtr CloudDoc(const std::string& guid, const std::string& bytes) {
    DocPtr d = MakeDoc(guid, 1, kDownloadModify);
    d->file = nullptr;
    d->name = guid + ".pdf";
    d->mime = "pdf";
    d->documentKey = cloud.SeedFile(notetest::kOpenId, d->name, bytes, 3, "pdf");
    d->domainAddr = cloud.FileServiceUrl();
    d->updateSequenceNum = 5;
    d->documentSize = static_cast<int64_t>(bytes.size());
    return d;
  }

  // Each guid downloaded and handed to a writer that is not running, so that stopping it writes
  // all of them in one go; "guid" -> the result the writer gave.
  std::map<std::string, bool> HandOver(const std::vector<std::string>& guids) {
    std::map<std::string, bool> results;
    SyncService::DocRowWriter writer(
        [&](const std::shared_ptr<SyncService::Document>& d, bool ok) { results[d->guid] = ok; });
    download.SetRowWriter(&writer);
    for (const std::string& g : guids) {
      fs::create_directories(documents + g);
      testsupport::WriteFile(documents + g + "/stale.bin", "left by an older copy");
      EXPECT_TRUE(download.ModifyMsg(CloudDoc(g, "bytes of " + g)));
      EXPECT_TRUE(download.TakeHandedOver());
      // Swept only by the writer.
      EXPECT_TRUE(fs::exists(documents + g + "/stale.bin"));
    }
    EXPECT_TRUE(results.empty());
    writer.Stop();
    download.SetRowWriter(nullptr);
    return results;
  }

  std::string Rows(const std::string& guid) {
    return Cli("select a.localDataStatus, a.dirty, b.status, b.path from Document a join File b on a.fileID = b.guid "
               "where a.guid = '" + guid + "';");
  }
  std::vector<std::string> Listing(const std::string& guid) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(documents + guid)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  SyncService::IWorker owner;
  SyncService::DownloadDoc download;
};

TEST_F(DocRowWriterTest, DocumentsWrittenTogetherEndAsEachWrittenAlone) {
  // The same document written alone, without a writer, as the reference.
  ASSERT_TRUE(download.ModifyMsg(CloudDoc("alone", "bytes of alone")));
  EXPECT_FALSE(download.TakeHandedOver());
  const std::string alone = Rows("alone");
  ASSERT_FALSE(alone.empty());

  const auto results = HandOver({"a", "b", "c"});
  EXPECT_EQ(results, (std::map<std::string, bool>{{"a", true}, {"b", true}, {"c", true}}));
  for (const std::string g : {"a", "b", "c"}) {
    SCOPED_TRACE(g);
    std::string expected = alone;
    for (std::string::size_type at; (at = expected.find("alone")) != std::string::npos;) expected.replace(at, 5, g);
    EXPECT_EQ(Rows(g), expected);
    EXPECT_EQ(Listing(g), std::vector<std::string>{g + ".pdf"});
  }
}

TEST_F(DocRowWriterTest, ADocumentTheStoreRefusesFailsAlone) {
  Cli("create trigger refuse_b before insert on Document when new.guid = 'b' begin select raise(abort, 'refused'); "
      "end;");
  const auto results = HandOver({"a", "b", "c"});
  EXPECT_EQ(results, (std::map<std::string, bool>{{"a", true}, {"b", false}, {"c", true}}));
  EXPECT_TRUE(notetest::LogHas("the batch goes again in parts"));
  EXPECT_FALSE(Rows("a").empty());
  EXPECT_TRUE(Rows("b").empty());
  EXPECT_TRUE(Cli("select guid from File where path like '%/b/b.pdf';").empty());
  EXPECT_FALSE(Rows("c").empty());
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
