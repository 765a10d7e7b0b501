// A local winner whose resources bring files: the files go to the cloud disk before the packet,
// a resource whose file upload failed stays behind with its failure state while the note goes
// up, and the next pass sends it once its file arrives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "tests/Plugins/MemoWeave/support/FileUploadTest.h"

using namespace notetest;
using SyncService::NoteSyncHelper;

namespace {
namespace OLMAR_UNITY_ID {

const char* const kNote = "note-files";

class NoteUploadFiles : public FileUploadTest {
 public:
  void SetUp() override {
    FileUploadTest::SetUp();
    UseAccount("files");
    account->SetNoteUSN(0);
    PutLocalRow("Note", kNote);
    Cli(std::string("update Note set dirty = 1, updateSequenceNum = 0 where guid = '") + kNote + "';");
  }
  // A resource made locally with its file and, unless withoutRow, the File row describing it.
  void PutNewResource(const std::string& guid, const std::string& bytes, bool withoutRow = false) {
    auto file = LocalFile(guid + ".pdf", bytes);
    if (!withoutRow) {
      ASSERT_TRUE(fileDB->WriteCloudElementLocally(file));
    }
    PutLocalRow("Resource", guid, kNote);
    Cli("update Resource set dirty = 1, updateSequenceNum = 0, mime = 'application/pdf', name = '" + guid +
        ".pdf', fileID = '" + file->guid + "', resourceKey = '', domainAddr = '' where guid = '" + guid + "';");
  }
  std::vector<std::string> SentResources() {
    std::vector<std::string> out;
    for (const auto& r : cloud.RequestsTo(paths::kCombineSync))
      for (const auto& e : r.json["createSync"]["resources"]) out.push_back(e["guid"].asString());
    return out;
  }
  int FailureCount() {
    std::lock_guard<std::mutex> lock(D().blacklistMutex);
    auto entry = D().blacklist.find(kNote);
    return entry == D().blacklist.end() ? 0 : entry->second;
  }
};

TEST_F(NoteUploadFiles, TheFileGoesFirstAndTheResourceCarriesItsCloudKey) {
  const std::string bytes = Pattern(4096, 1);
  PutNewResource("res-ok", bytes);
  EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
  EXPECT_EQ(SentResources(), (std::vector<std::string>{"res-ok"}));
  const auto row = RowOf("Resource", "res-ok");
  EXPECT_EQ(row.at("dirty"), "0");
  EXPECT_EQ(row.at("localDataStatus"), "0");
  ASSERT_FALSE(row.at("resourceKey").empty());
  EXPECT_EQ(row.at("domainAddr"), cloud.FileServiceUrl());
  // The key names the complete file on the cloud disk, and the File row knows it too.
  EXPECT_EQ(cloud.FileBytes(row.at("resourceKey")), bytes);
  const auto fileRow = RowOf("File", "file-res-ok.pdf");
  EXPECT_EQ(fileRow.at("status"), "3");
  EXPECT_EQ(fileRow.at("metaId"), row.at("resourceKey"));
  EXPECT_EQ(cloud.Element(seedAccount, kNotes, "res-ok")["resourceKey"].asString(), row.at("resourceKey"));
  EXPECT_EQ(MessagesOf("NOTE_STATUS_CHANGE").size(), 1u);
  EXPECT_EQ(FailureCount(), 0);
}

// One file meets a full cloud space, one a failing cloud disk, one has no File row: the note
// goes up with the one resource whose file arrived; the next pass sends the two that failed.
TEST_F(NoteUploadFiles, FailedFilesStayBehindAndTheNoteGoesUp) {
  cloud.SetKeyCheck(true);
  PutNewResource("res-full", Pattern(100, 2));
  PutNewResource("res-fail", Pattern(100, 3));
  PutNewResource("res-ok", Pattern(100, 4));
  PutNewResource("res-norow", Pattern(100, 5), true);
  cloud.SetFault(paths::kPreUpload, Answer(kSpaceFull), 1);
  FaultAt(paths::kPreUpload, 2, Status(500));
  EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
  cloud.SetRequestLog(nullptr);
  EXPECT_EQ(Count(paths::kPreUpload), 3u);
  EXPECT_EQ(SentResources(), (std::vector<std::string>{"res-ok"}));
  EXPECT_EQ(RowOf("Resource", "res-full").at("localDataStatus"), "13");
  EXPECT_EQ(RowOf("Resource", "res-fail").at("localDataStatus"), "14");
  EXPECT_EQ(RowOf("File", "file-res-full.pdf").at("status"), "2");
  EXPECT_EQ(RowOf("File", "file-res-fail.pdf").at("status"), "2");
  for (const char* guid : {"res-full", "res-fail", "res-norow"}) EXPECT_EQ(RowOf("Resource", guid).at("dirty"), "1");
  EXPECT_EQ(RowOf("Resource", "res-ok").at("dirty"), "0");
  // The note went up all the same, without a status message, and counts one failure.
  EXPECT_EQ(RowOf("Note", kNote).at("dirty"), "0");
  EXPECT_FALSE(cloud.Element(seedAccount, kNotes, kNote).isNull());
  EXPECT_TRUE(MessagesOf("NOTE_STATUS_CHANGE").empty());
  EXPECT_EQ(FailureCount(), 1);
  EXPECT_TRUE(LogHas("No file record found in the database,guid:res-norow"));

  cloud.ClearRequests();
  controller.Clear();
  EXPECT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
  EXPECT_EQ(SentResources(), (std::vector<std::string>{"res-full", "res-fail"}));
  for (const char* guid : {"res-full", "res-fail"}) {
    const auto row = RowOf("Resource", guid);
    EXPECT_EQ(row.at("dirty"), "0") << guid;
    EXPECT_EQ(row.at("localDataStatus"), "0") << guid;
  }
  // A pass without a failed file clears the count and tells the window.
  EXPECT_EQ(FailureCount(), 0);
  EXPECT_EQ(MessagesOf("NOTE_STATUS_CHANGE").size(), 1u);
  EXPECT_EQ(RowOf("Resource", "res-norow").at("dirty"), "1");
}

// A resource the server has, changed here while the cloud disk no longer holds its file: the
// server's 10004 takes the key from the row, the next pass uploads the file once and sends the
// change with the new key, together with the note's own change; later passes upload nothing. When
// the packet after the upload is refused, the row keeps the new key and the pass after sends it
// without a second upload.
TEST_F(NoteUploadFiles, AChangedResourceWhoseFileTheCloudLostGoesUpOnceAsAChange) {
  struct Case {
    const char* name;
    bool refuseAfterUpload;  // the combineSync that follows the new upload fails once
    int acceptedInPass;
  };
  const Case cases[] = {{"accepted at once", false, 2}, {"the packet after the upload refused once", true, 3}};
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseAccount("lost-file-" + std::to_string(++round));
    account->SetNoteUSN(0);
    cloud.SetKeyCheck(true);
    Cli(std::string("update Note set dirty = 1, updateSequenceNum = 0 where guid = '") + kNote + "';");
    Cli("delete from Resource; delete from File;");
    const std::string bytes = Pattern(5000, 7 + round);
    PutNewResource("res-lost", bytes);
    ASSERT_EQ(Pass(), NoteSyncHelper::kCodeExchanged);
    const std::string lostKey = RowOf("Resource", "res-lost").at("resourceKey");
    ASSERT_FALSE(lostKey.empty());
    ASSERT_EQ(RowOf("Resource", "res-lost").at("dirty"), "0");
    ASSERT_TRUE(cloud.DropFile(lostKey));

    Cli("update Resource set name = 'renamed.pdf', updateTime = updateTime + 1000, dirty = 1 where guid = "
        "'res-lost';");
    Cli(std::string("update Note set title = 'changed here', updateTime = updateTime + 1000, dirty = 1 where guid "
                    "= '") + kNote + "';");
    cloud.ClearRequests();
    std::vector<std::size_t> uploadsByPass;
    std::vector<std::size_t> resourceSendsByPass;
    int acceptedIn = 0;
    for (int pass = 1; pass <= 5; ++pass) {
      SCOPED_TRACE(pass);
      const std::size_t preUploads = Count(paths::kPreUpload);
      std::size_t sends = 0;
      for (const auto& r : cloud.RequestsTo(paths::kCombineSync)) sends += r.json["updateSync"]["resources"].size();
      if (c.refuseAfterUpload && pass == 2) cloud.SetFault(paths::kCombineSync, Status(500), 1);
      Pass();
      uploadsByPass.push_back(Count(paths::kPreUpload) - preUploads);
      std::size_t after = 0;
      for (const auto& r : cloud.RequestsTo(paths::kCombineSync)) {
        after += r.json["updateSync"]["resources"].size();
        // Never sent as new: the server has it.
        EXPECT_EQ(r.json["createSync"]["resources"].size(), 0u);
      }
      resourceSendsByPass.push_back(after - sends);
      if (!acceptedIn && RowOf("Resource", "res-lost").at("dirty") == "0") acceptedIn = pass;
      if (pass == 1) {
        // Refused with the lost key: the row lost it and keeps its USN, the note waits with it.
        const auto row = RowOf("Resource", "res-lost");
        EXPECT_EQ(row.at("resourceKey"), "");
        EXPECT_NE(row.at("updateSequenceNum"), "0");
        EXPECT_EQ(row.at("dirty"), "1");
        EXPECT_EQ(RowOf("Note", kNote).at("dirty"), "1");
      }
      if (c.refuseAfterUpload && pass == 2) {
        const auto row = RowOf("Resource", "res-lost");
        EXPECT_EQ(row.at("dirty"), "1");
        EXPECT_FALSE(row.at("resourceKey").empty());
        EXPECT_NE(row.at("resourceKey"), lostKey);
      }
    }
    EXPECT_EQ(acceptedIn, c.acceptedInPass);
    EXPECT_EQ(uploadsByPass, (std::vector<std::size_t>{0, 1, 0, 0, 0}));
    EXPECT_EQ(Count(paths::kUpload), 1u);
    std::vector<std::size_t> sends(5, 0);
    sends[0] = 1;
    sends[1] = 1;
    if (c.refuseAfterUpload) sends[2] = 1;
    EXPECT_EQ(resourceSendsByPass, sends);

    // In the cloud once, with the local bytes, the new name and the new key; the note's change too.
    const auto row = RowOf("Resource", "res-lost");
    EXPECT_EQ(row.at("dirty"), "0");
    EXPECT_NE(row.at("resourceKey"), lostKey);
    const Json::Value held = cloud.Element(seedAccount, kNotes, "res-lost");
    EXPECT_EQ(held["resourceKey"].asString(), row.at("resourceKey"));
    EXPECT_EQ(held["name"].asString(), "renamed.pdf");
    EXPECT_EQ(row.at("updateSequenceNum"), std::to_string(held["updateSequenceNum"].asInt64()));
    EXPECT_EQ(cloud.FileBytes(row.at("resourceKey")), bytes);
    EXPECT_EQ(cloud.Element(seedAccount, kNotes, kNote)["title"].asString(), "changed here");
    EXPECT_EQ(RowOf("Note", kNote).at("dirty"), "0");
    EXPECT_EQ(RowOf("File", "file-res-lost.pdf").at("metaId"), row.at("resourceKey"));
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
