// The notes control block, its instructions and event registries.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/support/TestEnv.h"

using namespace SyncService;

namespace {
namespace OLMAR_UNITY_ID {

// False both for a path that does not exist and for one that is not a folder, since a failed stat
// ends the test early.
bool IsDir(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(NoteControInstruction, NamesByValue) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "LOGIN"},           {4, "SYNC"},
      {11, "QUIT"},           {20, "CLEARSYNEDLOCALDATA"},
      {31, "TPUSHMESSAGEABNOTMAL"}, {37, "NOTE_VIDEO_THUMB_UPDATE"},
      {41, "DOC_RECYCLE_BIN_DATA_CHANGES"}};
  for (const auto& c : cases) EXPECT_EQ(NoteControInstruction::GetString(c.first), c.second) << c.first;
  // Gaps in the numbering, the value just past the last named one and a negative number all give
  // the same fixed text, not an empty string or a crash.
  for (int v : {5, 6, 35, 36, 42, -1})
    EXPECT_EQ(NoteControInstruction::GetString(v), "NoteControInstruction Operator GetString undefined") << v;
}

TEST(NoteControInstruction, ShortFormAndCopy) {
  NoteControInstruction in(NoteControInstruction::PATHCHANGE, "/x");
  EXPECT_TRUE(in.openId.empty());
  EXPECT_TRUE(in.token.empty());
  EXPECT_TRUE(in.storageDir.empty());
  EXPECT_FALSE(in.noteSyncOn);
  EXPECT_EQ(in.page, 0);
  // Each field gets a value different from its default in the short form, so a field forgotten in
  // the copy would show.
  NoteControInstruction login(NoteControInstruction::LOGIN, "o", "t", "/s", "FirstSync", true, 2);
  NoteControInstruction copy(login);
  EXPECT_EQ(copy.openId, "o");
  EXPECT_EQ(copy.token, "t");
  EXPECT_EQ(copy.storageDir, "/s");
  EXPECT_EQ(copy.exdata, "FirstSync");
  EXPECT_TRUE(copy.noteSyncOn);
  EXPECT_EQ(copy.page, 2);
  EXPECT_EQ(copy.GetString(), "LOGIN");
}

TEST(NoteControlInfo, ControlStateAndStopTransferEvent) {
  NoteControlInfo* info = NoteControlInfo::GetInstance();
  EXPECT_EQ(info, NoteControlInfo::GetInstance());
  // The instance is shared by the whole process, so this holds only while no earlier test has left
  // another state. The test itself ends with SyncOff again.
  EXPECT_EQ(info->GetControl(), NoteControlInfo::SyncOff);
  EXPECT_FALSE(info->IsSync());
  EXPECT_FALSE(info->IsQuit());
  std::vector<NoteControlInfo::Control> fired;
  int id = info->GetStopCurlEvent().Add([&](NoteControlInfo::Control c) { fired.push_back(c); });
  info->SetControl(NoteControlInfo::SyncOn);
  EXPECT_TRUE(info->IsSync());
  // Switching sync on does not fire the event; it is raised for SyncOff and Quit.
  EXPECT_TRUE(fired.empty());
  info->SetControl(NoteControlInfo::SyncOff);
  // Setting the same state again still fires, so a listener must cope with repeated stops. The
  // three calls give SyncOff, SyncOff and Quit.
  info->SetControl(NoteControlInfo::SyncOff);
  info->SetControl(NoteControlInfo::Quit);
  EXPECT_TRUE(info->IsQuit());
  EXPECT_EQ(fired, (std::vector<NoteControlInfo::Control>{NoteControlInfo::SyncOff, NoteControlInfo::SyncOff,
                                                          NoteControlInfo::Quit}));
  // The listener refers to a local vector and the instance outlives this test, so it must be
  // removed before the test returns.
  info->GetStopCurlEvent().Remove(id);
  info->SetControl(NoteControlInfo::SyncOff);
  EXPECT_EQ(fired.size(), 3u);
}

TEST(NoteControlInfo, StoragePathDerivesAndCreatesFolders) {
  NoteControlInfo* info = NoteControlInfo::GetInstance();
  const std::string base = testsupport::MakeTempDir("store");
  info->SetStoragePath(base);
  EXPECT_EQ(info->GetStoragePath(), base);
  EXPECT_EQ(info->GetResourceAssets(), base + "/Note/Resource/");
  EXPECT_EQ(info->GetDocumentAssets(), base + "/Note/Document/");
  EXPECT_TRUE(IsDir(base + "/Note/Resource"));
  EXPECT_TRUE(IsDir(base + "/Note/Document"));

  info->SetStoragePath(base + "/");
  // A slash at the end is not trimmed: the derived path gets two in a row, which still names the
  // same folder.
  EXPECT_EQ(info->GetResourceAssets(), base + "//Note/Resource/");

  std::string back = base;
  for (char& c : back)
    if (c == '/') c = '\\';
  // Backslashes are turned into slashes before the folders are derived, so the result equals that
  // of the plain path.
  info->SetStoragePath(back);
  EXPECT_EQ(info->GetResourceAssets(), base + "/Note/Resource/");

  const std::string other = testsupport::MakeTempDir("other");
  info->SetStoragePath(other);
  info->SetStoragePath(base);
  // The set collects the paths used so far and not just the current one. It compares them as text,
  // so the form with the slash at the end is an entry of its own.
  auto dirs = info->GetUserAllStoreDirs();
  EXPECT_TRUE(dirs.count(base));
  EXPECT_TRUE(dirs.count(other));
  EXPECT_TRUE(dirs.count(base + "/"));
}

TEST(NoteControlInfo, EmptyStoragePathCreatesNothingAtTheRoot) {
  NoteControlInfo* info = NoteControlInfo::GetInstance();
  info->SetStoragePath(testsupport::MakeTempDir("first"));
  // The machine may already have such a folder, so the test compares before and after instead of
  // expecting none. Appending to an empty path would otherwise give "/Note/Resource/" at the root.
  const bool rootHadNote = IsDir("/Note");
  info->SetStoragePath("");
  EXPECT_EQ(info->GetStoragePath(), "");
  EXPECT_EQ(info->GetResourceAssets(), "");
  EXPECT_EQ(info->GetDocumentAssets(), "");
  EXPECT_EQ(IsDir("/Note"), rootHadNote);
  // The empty path becomes the current one but is not added to the list of used folders.
  EXPECT_EQ(info->GetUserAllStoreDirs().count(""), 0u);
}

TEST(NoteControlInfo, HostCallsGoThroughTheController) {
  NoteControlInfo* info = NoteControlInfo::GetInstance();
  weavehost::RecordingController host;
  SyncUserInfo user;
  user.openId = "u1";
  user.isTourist = false;
  host.SetUserInfo(user, true);
  host.SetHost("https://h.example");
  info->SetSyncController(&host);
  // The domain name is taken over from the controller by this call, so the controller has to be
  // set first.
  info->UpdateHostAddr();
  EXPECT_EQ(info->GetDomainName(), "https://h.example");
  SyncUserInfo got;
  EXPECT_TRUE(info->GetUserInfo(got));
  EXPECT_EQ(got.openId, "u1");
  EXPECT_TRUE(info->SendMsg("{\"a\":1}", true));
  auto msgs = host.Messages();
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].text, "{\"a\":1}");
  // The flag given to SendMsg arrives as the controller's second one; the first is false.
  EXPECT_FALSE(msgs[0].flag1);
  EXPECT_TRUE(msgs[0].flag2);
  // The controller is a local object, so the shared instance must let go of it before the test
  // ends. That also sets up the check without a host.
  info->SetSyncController(nullptr);
  EXPECT_FALSE(info->SendMsg("x", false));  // no host: refused, no crash
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
