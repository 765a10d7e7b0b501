// The window's edits sent into the plug-in inside weavehost, with one fault at the cloud request
// that carries the edit out: removeMetas.do, moveMetas.do, the batch job's progress.do, update.do,
// restoreFromTrash.do and the three album requests, each meeting code 401, HTTP 500, a malformed
// envelope, a time-out, a cut body, and another client changing the item or album between the
// window's rows and the task. Once the fault is gone the window's retry (RETRY_SYNC_ALBUM, or its
// sign-in after a refused login) and a new start of the host bring the edit to the cloud: every
// edit is in the stand-in's model once, and the store holds that model (live AlbumFront rows,
// AlbumFolder, the originals' digests) with nothing left waiting. A further start sends no edit
// again. The time-out runs its child from a folder whose transfer module gives up after 1 s.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/Plugins/GalleryWeave/support/EditFaults.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;
using standin::cloud::CloudFault;

enum class Request { RemoveMetas, MoveMetas, Progress, Update, Restore, CreateAlbum, RemoveAlbum, RenameAlbum };
enum class Fault { Code401, Http500, Malformed, Timeout, CutBody, AnotherClient };
// Each request meets its faults in two groups, so that each case of the suite stays short on a
// loaded machine.
enum class Group { Transfer, Reply };

struct FaultCase {
  const char* name;
  Fault fault;
  Group group;
};

const std::vector<FaultCase>& Faults() {
  static const std::vector<FaultCase> cases = {
      {"HTTP 500", Fault::Http500, Group::Transfer},
      {"a time-out", Fault::Timeout, Group::Transfer},
      {"a cut body", Fault::CutBody, Group::Transfer},
      {"code 401", Fault::Code401, Group::Reply},
      {"an envelope inside an array", Fault::Malformed, Group::Reply},
      {"another client first", Fault::AnotherClient, Group::Reply},
  };
  return cases;
}

const char* const kNewAlbum = "New album";
const char* const kRenamed = "Mine renamed";
const char* const kAlias = "Holiday";
const char* const kTheirs = "Named elsewhere";
constexpr int kTaskId = 4100;

// Every request that edits the cloud; a new start must send none of them again.
const std::vector<const char*>& EditPaths() {
  static const std::vector<const char*> list = {
      paths::kRemoveMetas,     paths::kMoveMetas,    paths::kUpdate,        paths::kRestoreFromTrash,
      paths::kMoveToTrash,     paths::kRemovePermanent, paths::kCreateFolder, paths::kRemoveFolders,
      paths::kRenameFolder,    paths::kSyncRenameFolder, paths::kSyncRemoveFolder};
  return list;
}

class EditFaultMatrix : public albumtest::EditFaultFixture {
 protected:
  static const char* PathOf(Request r) {
    switch (r) {
      case Request::RemoveMetas: return paths::kRemoveMetas;
      case Request::MoveMetas: return paths::kMoveMetas;
      case Request::Progress: return paths::kProgress;
      case Request::Update: return paths::kUpdate;
      case Request::Restore: return paths::kRestoreFromTrash;
      case Request::CreateAlbum: return paths::kCreateFolder;
      case Request::RemoveAlbum: return paths::kRemoveFolders;
      case Request::RenameAlbum: return paths::kRenameFolder;
    }
    return "";
  }
  static bool IsAlbum(Request r) {
    return r == Request::CreateAlbum || r == Request::RemoveAlbum || r == Request::RenameAlbum;
  }

  // What the window writes into the shared store before it sends its command, and the command.
  std::string WindowEdit(const albumtest::EditSide& s, Request r) {
    auto front = [&](int item) { return std::to_string(FrontId(s, item)); };
    switch (r) {
      case Request::RemoveMetas:
      case Request::Progress:
        Sql(s, "update AlbumFront set user_status=4 where _id in (" + front(0) + ", " + front(2) + ");");
        return Command("DELETE_PIC", kTaskId, {FrontId(s, 0), FrontId(s, 2)}, "0");
      case Request::MoveMetas:
        Sql(s, "update AlbumFront set folderId='" + std::string(kCamera) + "', user_action=2 where _id=" + front(1) +
                   ";");
        return Command("MOVE_PIC", kTaskId, {FrontId(s, 1)}, "");
      case Request::Update:
        Sql(s, "update AlbumFront set clientPathAlias='" + std::string(kAlias) + "', user_action=2 where _id=" +
                   front(3) + ";");
        return Command("UPDATE_PIC", kTaskId, {FrontId(s, 3)}, "");
      case Request::Restore:
        Sql(s, "update AlbumFront set user_status=2 where _id=" + front(kTrashedItem) + ";");
        return Command("RESUME_PIC", kTaskId, {FrontId(s, kTrashedItem)}, "");
      case Request::CreateAlbum: {
        Sql(s, "insert into AlbumFolder(folderId, folderName, clientPath, status, createTime, modifiedTime, "
               "clientPathMode, clientBucketId, version, clientBucketDisplayName, userStatus) values ('', '" +
                   std::string(kNewAlbum) + "', '/Users/me/" + kNewAlbum + "', 0, 1700000000000, 1700000000000, 3, "
                   "55, 0, '" + kNewAlbum + "', 0);");
        return Command("ADD_ALBUM", kTaskId, {FolderRow(s, "folderName='" + std::string(kNewAlbum) + "'")},
                       "{\"index\":5}");
      }
      case Request::RemoveAlbum:
        Sql(s, "update AlbumFolder set userStatus=2 where folderId='" + std::string(kGone) + "';");
        return Command("DELETE_ALBUM", kTaskId, {FolderRow(s, "folderId='" + std::string(kGone) + "'")}, "");
      case Request::RenameAlbum:
        Sql(s, "update AlbumFolder set folderName='" + std::string(kRenamed) + "', userStatus=1 where folderId='" +
                   kMine + "';");
        return Command("RENAME_ALBUM", kTaskId, {FolderRow(s, "folderId='" + std::string(kMine) + "'")}, "");
    }
    return std::string();
  }

  // The edit is in the cloud's model, once.
  bool Applied(const albumtest::EditSide& s, Request r, Fault f) const {
    // Album names follow the cloud's when both sides renamed.
    if (r == Request::RenameAlbum && f == Fault::AnotherClient)
      return cloud.Album(s.openId, kMine)["folderName"].asString() == kTheirs;
    switch (r) {
      case Request::RemoveMetas:
      case Request::Progress:
        return CloudItem(s, 0)["status"].asInt() == 4 && CloudItem(s, 2)["status"].asInt() == 4;
      case Request::MoveMetas: return CloudItem(s, 1)["folderId"].asString() == kCamera;
      case Request::Update: return CloudItem(s, 3)["clientPathAlias"].asString() == kAlias;
      case Request::Restore: return CloudItem(s, kTrashedItem)["status"].asInt() == 2;
      case Request::CreateAlbum: {
        int named = 0;
        for (const std::string& id : cloud.AlbumIds(s.openId)) {
          const Json::Value a = cloud.Album(s.openId, id);
          named += a["folderName"].asString() == kNewAlbum && a["clientPathMode"].asInt() == kComputerAlbum;
        }
        return named == 1;
      }
      case Request::RemoveAlbum: return Number(cloud.Album(s.openId, kGone)["status"]) == 1;
      case Request::RenameAlbum: return cloud.Album(s.openId, kMine)["folderName"].asString() == kRenamed;
    }
    return false;
  }

  // Another client writes the item or album the edit is about, so the edit names an older version.
  void OtherClient(const albumtest::EditSide& s, Request r) {
    Json::Value turn(Json::objectValue);
    turn["orientation"] = 90;
    auto album = [&](const char* folderId, const std::string& name) {
      const Json::Value a = cloud.Album(s.openId, folderId);
      Json::Value body(Json::objectValue);
      body["folderId"] = folderId;
      body["folderName"] = name;
      body["version"] = static_cast<Json::Int64>(Number(a["version"]));
      EXPECT_EQ(cloud.Commit(s.openId, paths::kSyncRenameFolder, body)["code"].asInt(), 0);
    };
    switch (r) {
      case Request::RemoveMetas: OtherClientItem(s, 2, turn); break;
      case Request::Progress: {
        // Between the job's start and its first poll: the job finds an older version.
        turn["metaId"] = metaIds.at(2);
        turn["version"] = static_cast<Json::Int64>(CloudItem(s, 2)["version"].asInt64());
        cloud.CommitAfter(paths::kRemoveMetas, 1, s.openId, paths::kUpdate, turn);
        break;
      }
      case Request::MoveMetas: OtherClientItem(s, 1, turn); break;
      case Request::Update: OtherClientItem(s, 3, turn); break;
      case Request::Restore: OtherClientItem(s, kTrashedItem, turn); break;
      case Request::CreateAlbum: break;
      case Request::RemoveAlbum: album(kGone, cloud.Album(s.openId, kGone)["folderName"].asString()); break;
      case Request::RenameAlbum: album(kMine, kTheirs); break;
    }
  }

  void Arm(const albumtest::EditSide& s, Request r, Fault f) {
    CloudFault fault;
    switch (f) {
      case Fault::Code401:
        fault.replaceEnvelope = true;
        fault.envelopeCode = 401;
        fault.envelopeMsg = "login expired";
        break;
      case Fault::Http500: fault.transport.status = 500; break;
      case Fault::Malformed: fault.nonObjectRoot = true; break;
      case Fault::Timeout: fault.transport.delayMs = shorttimeout::kSlowAnswerMs; break;
      case Fault::CutBody: fault.transport.closeAfterBytes = 10; break;
      case Fault::AnotherClient: OtherClient(s, r); return;
    }
    // A failed poll is not the task's failure: the wait polls on, and the transfer is tried
    // once more at once. Every other request keeps failing until the task has ended.
    cloud.SetFault(PathOf(r), fault, r == Request::Progress ? 2 : -1);
  }

  std::size_t EditRequests() const {
    std::size_t n = 0;
    for (const char* path : EditPaths()) n += cloud.RequestsTo(path).size();
    return n;
  }

  void RunCase(Request r, const FaultCase& c) {
    if (r == Request::CreateAlbum && c.fault == Fault::AnotherClient) return;  // nothing to write first
    const albumtest::EditSide s = NewSide("m");
    ASSERT_NO_FATAL_FAILURE(StartSynced(s, "first.out", c.fault == Fault::Timeout));
    const std::string command = WindowEdit(s, r);
    Arm(s, r, c.fault);
    const std::size_t faulted = cloud.RequestsTo(PathOf(r)).size();
    const int ends = RunEnds();
    ASSERT_TRUE(Send(command));
    // The task has run its course with the fault.
    ASSERT_TRUE(WaitRunEnds(ends + 1)) << Output();
    EXPECT_GT(cloud.RequestsTo(PathOf(r)).size(), faulted);
    cloud.ClearFaults();

    if (c.fault == Fault::Code401) {
      EXPECT_NE(Output().find("TOKEN_EXPIRE"), std::string::npos) << Output();
      // Signing in again runs a first pass: the albums and the analysis.
      ASSERT_TRUE(Send(SignIn(s)));
    } else if (IsAlbum(r)) {
      // The albums made on this computer go out on a first pass: the next start.
      StopChild();
      StartChild(s, "again.out");
    }
    if (!RetryUntil([&] { return Applied(s, r, c.fault) && Converged(s); })) {
      EXPECT_TRUE(Applied(s, r, c.fault));
      ExpectConverged(s);
      FAIL() << Dump(s) << Output();
    }
    ExpectConverged(s);

    // A new start finds nothing to send.
    StopChild();
    const std::size_t sent = EditRequests();
    ASSERT_NO_FATAL_FAILURE(StartSynced(s, "last.out"));
    EXPECT_EQ(EditRequests(), sent);
    EXPECT_TRUE(Applied(s, r, c.fault));
    ExpectConverged(s);
    StopChild();
  }

  void RunGroup(Request r, Group g) {
    for (const FaultCase& c : Faults()) {
      if (c.group != g) continue;
      SCOPED_TRACE(std::string(c.name) + " at " + PathOf(r));
      RunCase(r, c);
      child.reset();
      cloud.ClearFaults();
      if (HasFatalFailure()) return;
    }
  }
};

TEST_F(EditFaultMatrix, RemoveMetasTransferFaults) { RunGroup(Request::RemoveMetas, Group::Transfer); }
TEST_F(EditFaultMatrix, RemoveMetasReplyFaultsAndOtherClients) { RunGroup(Request::RemoveMetas, Group::Reply); }
TEST_F(EditFaultMatrix, MoveMetasTransferFaults) { RunGroup(Request::MoveMetas, Group::Transfer); }
TEST_F(EditFaultMatrix, MoveMetasReplyFaultsAndOtherClients) { RunGroup(Request::MoveMetas, Group::Reply); }
TEST_F(EditFaultMatrix, ProgressTransferFaults) { RunGroup(Request::Progress, Group::Transfer); }
TEST_F(EditFaultMatrix, ProgressReplyFaultsAndOtherClients) { RunGroup(Request::Progress, Group::Reply); }
TEST_F(EditFaultMatrix, UpdateTransferFaults) { RunGroup(Request::Update, Group::Transfer); }
TEST_F(EditFaultMatrix, UpdateReplyFaultsAndOtherClients) { RunGroup(Request::Update, Group::Reply); }
TEST_F(EditFaultMatrix, RestoreFromTrashTransferFaults) { RunGroup(Request::Restore, Group::Transfer); }
TEST_F(EditFaultMatrix, RestoreFromTrashReplyFaultsAndOtherClients) { RunGroup(Request::Restore, Group::Reply); }
TEST_F(EditFaultMatrix, CreateFolderTransferFaults) { RunGroup(Request::CreateAlbum, Group::Transfer); }
TEST_F(EditFaultMatrix, CreateFolderReplyFaults) { RunGroup(Request::CreateAlbum, Group::Reply); }
TEST_F(EditFaultMatrix, RemoveFoldersTransferFaults) { RunGroup(Request::RemoveAlbum, Group::Transfer); }
TEST_F(EditFaultMatrix, RemoveFoldersReplyFaultsAndOtherClients) { RunGroup(Request::RemoveAlbum, Group::Reply); }
TEST_F(EditFaultMatrix, RenameFolderTransferFaults) { RunGroup(Request::RenameAlbum, Group::Transfer); }
TEST_F(EditFaultMatrix, RenameFolderReplyFaultsAndOtherClients) { RunGroup(Request::RenameAlbum, Group::Reply); }

}  // namespace OLMAR_UNITY_ID
}  // namespace
