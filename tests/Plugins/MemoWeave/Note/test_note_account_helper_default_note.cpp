// The built-in default note: picture path repair, take-over by the account, withdrawal.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "Plugins/MemoWeave/Common/Model/File.h"
#include "Plugins/MemoWeave/Common/Model/FileDBModule.h"
#include "Plugins/MemoWeave/Note/NoteAccountHelper.h"
#include "base/IO/Directory.h"
#include "tests/Plugins/MemoWeave/support/NotePassCloud.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::paths;
using notetest::kOpenId;
using notetest::LogHas;
using notetest::LogText;

// Drops the callback, so no tick ever reaches the helper and the default note tests depend on no
// timing.
class NullTicker : public SyncService::NoteAccountTicker {
 public:
  void Start(std::function<void()>) override {}
  void Stop() override {}
};

// Runs SyncAccountConfig and FixDefaultFileEncoding on seeded rows. The server's defaultNoteSynced
// picks the path: 0 leads to take-over by the account, 1 to withdrawal of the default note.
class DefaultNote : public notetest::NotePassCloud {
 protected:
  void SetUp() override {
    NotePassCloud::SetUp();
    helper = std::make_unique<SyncService::NoteAccountHelper>(std::make_shared<NullTicker>());
    helper->Init();
  }
  void TearDown() override {
    helper.reset();
    NotePassCloud::TearDown();
  }
  void SetServerNoteSynced(int value) {
    cloud.SeedConfig(kOpenId, "{\"defaultNoteSynced\":" + std::to_string(value) + ",\"defaultTodoPopover\":0}", "");
  }
  // The exdata text of the one NOTE_DATA_CHANGE sent; empty when none or several.
  std::string DataChangeExdata() {
    // exdata is itself JSON held as text, so it is returned unparsed for callers to parse or
    // compare whole. Because several messages give an empty string, a duplicate notification fails
    // the tests that expect one.
    std::string found;
    int count = 0;
    for (const auto& m : controller.Messages()) {
      Json::Value root;
      if (!Json::Reader().parse(m.text, root) || root["msg"]["cmd"].asString() != "NOTE_DATA_CHANGE") continue;
      ++count;
      found = root["msg"]["exdata"].asString();
    }
    return count == 1 ? found : std::string();
  }
  // The index pair selects one row of the digest table, entry 0 for the picture and entry 1 for
  // its thumbnail. Rows in one test use different indexes so that each stands for a different
  // default picture.
  void PutDefaultPicture(const std::string& guid, int pair, const std::string& path, const std::string& thumbPath) {
    auto file = std::make_shared<SyncService::File>();
    file->guid = guid;
    file->checkSum = SyncService::FileDBModule::kDefaultPictureDigests[pair][0];
    file->thumbCheckSum = SyncService::FileDBModule::kDefaultPictureDigests[pair][1];
    file->path = path;
    file->thumbPath = thumbPath;
    // A failed ASSERT here leaves only this function; the calling test runs on, already marked as
    // failed.
    ASSERT_TRUE(fileDB->WriteCloudElementLocally(file));
  }

  std::unique_ptr<SyncService::NoteAccountHelper> helper;
};

// The default note gets a guid of its own for the account, "defaultnote" followed by the openId,
// and its resources and tags must follow it. Their own guids stay; only noteGuid and dirty change.
TEST_F(DefaultNote, TakeOverWithTwoResourcesAndATag) {
  PutLocalRow("Note", "defaultnote");
  PutLocalRow("Resource", "res-a", "defaultnote");
  PutLocalRow("Resource", "res-b", "defaultnote");
  PutLocalRow("Tag", "tag-a", "defaultnote");
  // Belongs to another note and must stay untouched, which shows that the update is limited to the
  // default note's children.
  PutLocalRow("Tag", "tag-other", "n0");
  SetServerNoteSynced(0);
  helper->SyncAccountConfig(true);

  const std::string guid = std::string("defaultnote") + kOpenId;
  EXPECT_TRUE(RowOf("Note", "defaultnote").empty());
  auto note = RowOf("Note", guid);
  ASSERT_FALSE(note.empty());
  EXPECT_EQ(note["updateSequenceNum"], "-1");
  EXPECT_EQ(note["dirty"], "1");
  for (const char* res : {"res-a", "res-b"}) {
    EXPECT_EQ(RowOf("Resource", res)["noteGuid"], guid);
    EXPECT_EQ(RowOf("Resource", res)["dirty"], "1");
  }
  EXPECT_EQ(RowOf("Tag", "tag-a")["noteGuid"], guid);
  EXPECT_EQ(RowOf("Tag", "tag-a")["dirty"], "1");
  EXPECT_EQ(RowOf("Tag", "tag-other")["noteGuid"], "n0");

  Json::Value exdata;
  ASSERT_TRUE(Json::Reader().parse(DataChangeExdata(), exdata)) << DataChangeExdata();
  // The old guid is listed as deleted and the new one as live. Resources and tags stand in both
  // lists, since they keep their guids while their note changes.
  EXPECT_EQ(exdata["delete"]["notes"][0].asString(), "defaultnote");
  EXPECT_EQ(exdata["notes"][0].asString(), guid);
  // Sets, because the order of the guids does not matter for this check.
  std::set<std::string> live, gone;
  for (const auto& g : exdata["resources"]) live.insert(g.asString());
  for (const auto& g : exdata["delete"]["resources"]) gone.insert(g.asString());
  EXPECT_EQ(live, (std::set<std::string>{"res-a", "res-b"}));
  EXPECT_EQ(gone, live);
  EXPECT_EQ(exdata["tags"].size(), 1u);
  EXPECT_EQ(exdata["tags"][0].asString(), "tag-a");
  EXPECT_EQ(exdata["delete"]["tags"][0].asString(), "tag-a");
  EXPECT_EQ(exdata["lastUpdateCount"].asInt(), 0);
  // The configuration is saved once more after the take-over.
  EXPECT_EQ(cloud.RequestsTo(paths::kSaveConfig).size(), 1u);

  // Already taken over: nothing renamed again; the window hears the same, the rows of the
  // account's note listed as before.
  const std::string first = DataChangeExdata();
  controller.Clear();
  helper->SyncAccountConfig(true);
  EXPECT_EQ(DataChangeExdata(), first);
  // The members stand in alphabetical order because Json::Value keeps object names sorted; the
  // order of assignment in the helper has no effect on this text.
  EXPECT_EQ(first,
            "{\"delete\":{\"notes\":[\"defaultnote\"],\"resources\":[\"res-a\",\"res-b\"],\"tags\":[\"tag-a\"]},"
            "\"lastUpdateCount\":0,\"notes\":[\"" + guid + "\"],\"resources\":[\"res-a\",\"res-b\"],\"tags\":[\"tag-a\"]}");
}

// An openId with a quote is stored as it is, never breaking the statements.
TEST_F(DefaultNote, TakeOverQuotesTheGuid) {
  // The new guid becomes defaultnoteo'neil. Pasted unescaped into an SQL literal, its quote would
  // end the literal early, so both the note's row and the tag's reference to it are checked.
  UseAccount("o'neil");
  PutLocalRow("Note", "defaultnote");
  PutLocalRow("Tag", "tag-q", "defaultnote");
  helper->SyncAccountConfig(true);
  EXPECT_FALSE(RowOf("Note", "defaultnoteo'neil").empty());
  EXPECT_EQ(RowOf("Tag", "tag-q")["noteGuid"], "defaultnoteo'neil");
}

TEST_F(DefaultNote, WithdrawalWithAndWithoutADefaultNote) {
  SetServerNoteSynced(1);
  helper->SyncAccountConfig(true);
  // With the flag at 1 but no default note stored, the window is told nothing.
  EXPECT_EQ(DataChangeExdata(), "");
  controller.Clear();

  PutLocalRow("Note", "defaultnote");
  PutLocalRow("Resource", "res-a", "defaultnote");
  PutLocalRow("Tag", "tag-a", "defaultnote");
  // Dirty is raised first so that the 0 expected below proves the withdrawal resets it.
  Cli("update Note set dirty = 1 where guid = 'defaultnote';");
  helper->SyncAccountConfig(true);
  // Only the note is named to the window, although the rows of its resource and tag are marked as
  // well.
  EXPECT_EQ(DataChangeExdata(), "{\"delete\":{\"notes\":[\"defaultnote\"]},\"lastUpdateCount\":0}");
  for (const auto& [table, guid] : {std::pair<std::string, std::string>{"Note", "defaultnote"},
                                    {"Resource", "res-a"},
                                    {"Tag", "tag-a"}}) {
    auto row = RowOf(table, guid);
    ASSERT_FALSE(row.empty()) << guid;
    // The rows stay in the database and are marked with -1, not removed.
    EXPECT_EQ(row["deleted"], "-1") << guid;
    EXPECT_EQ(row["dirty"], "0") << guid;
  }
  EXPECT_TRUE(LogHas("Notify the UI to delete default notes"));
  // The server's flag is already 1, so there is nothing to save.
  EXPECT_TRUE(cloud.RequestsTo(paths::kSaveConfig).empty());
}

TEST_F(DefaultNote, PathRepair) {
  // Called before any picture row exists, to cover the query that finds nothing.
  helper->FixDefaultFileEncoding();
  EXPECT_TRUE(LogHas("query fails"));

  const std::string dir = testsupport::MakeTempDir("pictures");
  const std::string present = dir + "/a.png";
  const std::string presentThumb = dir + "/a_thumb.png";
  testsupport::WriteFile(present, "a");
  testsupport::WriteFile(presentThumb, "t");
  // Three cases: both files present, so the row stays; only the thumbnail missing, so both paths
  // move; and a path without a directory part, which is left alone.
  PutDefaultPicture("both-there", 0, present, presentThumb);
  PutDefaultPicture("thumb-gone", 1, present, dir + "/gone_thumb.png");
  PutDefaultPicture("no-slash", 2, "lonely.png", "lonely_thumb.png");
  helper->FixDefaultFileEncoding();

  const std::string shipped = SystemTool::IO::Directory::GetExcutableDirectory() + "defaultResource";
  auto both = RowOf("File", "both-there");
  EXPECT_EQ(both["path"], present);
  EXPECT_EQ(both["thumbPath"], presentThumb);
  auto moved = RowOf("File", "thumb-gone");
  // The file name after the last slash is kept and the directory replaced: a.png moves although it
  // was present, because its thumbnail was not.
  EXPECT_EQ(moved["path"], shipped + "/a.png");
  EXPECT_EQ(moved["thumbPath"], shipped + "/gone_thumb.png");
  auto kept = RowOf("File", "no-slash");
  EXPECT_EQ(kept["path"], "lonely.png");
  EXPECT_TRUE(LogHas("file(/thumb) does not exist: " + present));
  // both-there and thumb-gone share the same picture path, so one log entry is expected and a
  // second would come from the intact row. This search starts one character past the first hit to
  // find such an entry.
  EXPECT_EQ(LogText().find("does not exist: " + present + "]", LogText().find("does not exist: " + present) + 1),
            std::string::npos)
      << "a row with both files is not logged";
}

// The shipped pictures: ten files, beside the executables, each a PNG.
TEST_F(DefaultNote, ShippedPicturesBesideTheExecutables) {
  const std::string shipped = SystemTool::IO::Directory::GetExcutableDirectory() + "defaultResource/";
  // Five numbers with two suffixes each make the ten files, from default1.png to
  // default5_thumb.png.
  for (int i = 1; i <= 5; ++i) {
    for (const std::string suffix : {".png", "_thumb.png"}) {
      const std::string bytes = testsupport::ReadFile(shipped + "default" + std::to_string(i) + suffix);
      // A PNG signature is eight bytes long, so a real picture must be longer. Stopping here also
      // keeps substr from throwing on an empty string.
      ASSERT_GT(bytes.size(), 8u) << i << suffix;
      // The letters PNG follow one non-text byte at the start of the signature, hence offset 1.
      EXPECT_EQ(bytes.substr(1, 3), "PNG");
    }
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
