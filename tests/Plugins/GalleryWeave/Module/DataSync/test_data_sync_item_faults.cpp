// The item download in the engine's own passes against the stand-in album cloud, with one fault at
// the first or the last page of the item feed, in a full and in an incremental run: the stored item
// version never passes a change that was not merged, a run that fails is reported once as
// ("photo", 103, " "), a refused login stops the requests until the user signs in again, and once
// the fault is gone the passes (one of them with the local analysis) leave AlbumFront holding
// exactly the cloud's live items, each once and with its AlbumLocal row, and the album folder every
// original once with the cloud's digest and no temporary file. The time-out runs its pass in a copy
// of this program whose transfer module gives up after 1 s.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "tests/Plugins/GalleryWeave/support/PageFaults.h"
#include "tests/support/ShortTimeoutCopy.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
namespace paths = standin::cloud::albumpaths;
using standin::cloud::CloudFault;
using AlbumSpace::DataSync;

// Two pages: 100 items, then the rest.
constexpr int kItems = 110;
constexpr int kFirstPage = 1;
constexpr int kLastPage = 2;
constexpr int kWaitMs = 60000;

// What the time-out's child pass is given through its environment.
const char* const kChildDb = "ALBUM_ITEM_CHILD_DB";
const char* const kChildStorage = "ALBUM_ITEM_CHILD_STORAGE";
const char* const kChildHost = "ALBUM_ITEM_CHILD_HOST";
const char* const kChildTest = "ItemFaultChild.OnePass";

enum class Mode { Full, Incremental };
enum class Fault {
  Code401,
  Http500,
  NotJson,
  NonObject,
  NoData,
  Empty,
  Timeout,
  CutBody,
  HasMoreStuck,
  ListedTwice,
  Trigger,
  Pause,
  AnotherClient,
};

// The table runs a group at a time, so that each case of the suite stays short on a loaded machine.
enum class Group { Transfer, Reply, StoreAndClients };

struct FaultCase {
  const char* name;
  Fault fault;
  bool fails;  // the run ends with 103, reported once
  Group group;
};

const std::vector<FaultCase>& Cases() {
  static const std::vector<FaultCase> cases = {
      {"code 401", Fault::Code401, true, Group::Reply},
      {"HTTP 500", Fault::Http500, true, Group::Transfer},
      {"a body that is no JSON", Fault::NotJson, true, Group::Reply},
      {"an envelope inside an array", Fault::NonObject, true, Group::Reply},
      // A reply without data ends the run; what came before it is kept.
      {"an envelope without data", Fault::NoData, false, Group::Reply},
      {"an empty reply", Fault::Empty, true, Group::Transfer},
      {"a time-out", Fault::Timeout, true, Group::Transfer},
      {"a cut body", Fault::CutBody, true, Group::Transfer},
      {"hasMore without a higher version", Fault::HasMoreStuck, true, Group::Reply},
      {"an id listed twice", Fault::ListedTwice, false, Group::StoreAndClients},
      {"a flush refused by a trigger", Fault::Trigger, true, Group::StoreAndClients},
      {"a pause after the page", Fault::Pause, false, Group::StoreAndClients},
      // After the first page: between two pages; after the last: between the download and the transfers.
      {"another client after the page", Fault::AnotherClient, false, Group::StoreAndClients},
  };
  return cases;
}

class ItemFaultMatrix : public albumtest::PageFaultFixture {
 protected:
  void TearDown() override {
    album.SetRequestLog(nullptr);
    PageFaultFixture::TearDown();
  }

  // kItems new items, lowest versions first; each keeps its seed for another client's new bytes.
  std::vector<std::string> SeedRound() {
    std::vector<std::string> ids;
    const int round = rounds++;
    for (int i = 0; i < kItems; ++i) {
      Json::Value item(Json::objectValue);
      item["fileName"] = "R" + std::to_string(round) + "_" + std::to_string(i) + ".jpg";
      item["clientPath"] = round % 2 ? "/DCIM/More" : "/DCIM/Camera";
      item["clientCreateTime"] = static_cast<Json::Int64>(1700000000000LL + round * 1000 + i);
      item["text"] = "picture " + std::to_string(round) + " " + std::to_string(i);
      std::string why;
      const std::string id = album.SeedItem(albumtest::kEngineOpenId, item, &why);
      EXPECT_FALSE(id.empty()) << why;
      item["metaId"] = id;
      seeds[id] = item;
      ids.push_back(id);
    }
    return ids;
  }
  // The live items, lowest version first.
  std::vector<std::string> LiveByVersion() {
    std::map<long long, std::string> byVersion;
    for (const std::string& id : album.ItemIds(albumtest::kEngineOpenId)) {
      const Json::Value item = album.Item(albumtest::kEngineOpenId, id);
      if (!Removed(item)) byVersion[item["version"].asInt64()] = id;
    }
    std::vector<std::string> ids;
    for (const auto& kv : byVersion) ids.push_back(kv.second);
    return ids;
  }
  static bool Removed(const Json::Value& item) {
    const int status = item["status"].asInt();
    return status == 5 || status == 6;
  }
  // metaId|version|status|folderId of every row, as the cloud would give them.
  std::set<std::string> LocalRows() {
    return Lines("select metaId || '|' || version || '|' || status || '|' || folderId from AlbumFront;");
  }
  static std::string Key(const std::string& id, const Json::Value& item) {
    return id + "|" + std::to_string(item["version"].asInt64()) + "|" + std::to_string(item["status"].asInt()) + "|" +
           item["folderId"].asString();
  }
  std::set<std::string> CloudRows() {
    std::set<std::string> rows;
    for (const std::string& id : album.ItemIds(albumtest::kEngineOpenId)) {
      const Json::Value item = album.Item(albumtest::kEngineOpenId, id);
      if (!Removed(item)) rows.insert(Key(id, item));
    }
    return rows;
  }
  long long StoredVersion() {
    const std::string v = Sql("select MetaLocalVersion from AlbumConfig;");
    return v.empty() ? -1 : std::stoll(v);
  }
  bool Converged() {
    return LocalRows() == CloudRows() && StoredVersion() == album.LastItemVersion(albumtest::kEngineOpenId);
  }
  bool ThreadsIdle() {
    return engine && !engine->Scheduler()->TaskRunning() && !engine->Scheduler()->OriginalRunning();
  }
  // Both transfer threads ended and nothing they could take is left.
  bool TransfersDone() {
    return ThreadsIdle() && Sql("select count(*) from AlbumLocal where (original_task=1 or schedule_task=5) and "
                                "renew_times<=0;") == "0\n";
  }

  // Every change the stored version covers is in the store: a live item at its version, a removed
  // one gone.
  void ExpectVersionCovered() {
    const long long stored = StoredVersion();
    const std::set<std::string> rows = LocalRows();
    std::set<std::string> ids;
    for (const std::string& row : rows) ids.insert(row.substr(0, row.find('|')));
    for (const std::string& id : album.ItemIds(albumtest::kEngineOpenId)) {
      const Json::Value item = album.Item(albumtest::kEngineOpenId, id);
      if (item["version"].asInt64() > stored) continue;
      if (Removed(item)) {
        EXPECT_EQ(ids.count(id), 0u) << id << " removed at version " << item["version"].asInt64();
      } else {
        EXPECT_EQ(rows.count(Key(id, item)), 1u) << id << " at version " << item["version"].asInt64();
      }
    }
  }
  // Rows of the cloud's live items, once each with an AlbumLocal row, and nothing else.
  void ExpectConverged() {
    const std::set<std::string> expected = CloudRows();
    EXPECT_EQ(LocalRows(), expected);
    EXPECT_EQ(Sql("select count(*) from AlbumFront;"), std::to_string(expected.size()) + "\n");
    EXPECT_EQ(Sql("select count(*) from AlbumLocal l join AlbumFront f on l.front_id=f._id;"),
              std::to_string(expected.size()) + "\n");
    EXPECT_EQ(StoredVersion(), album.LastItemVersion(albumtest::kEngineOpenId));
  }
  // Every live item's original at its cloud path with the cloud's digest, once; no temporary file.
  void ExpectFiles() {
    std::map<std::string, std::string> expected;
    for (const std::string& id : album.ItemIds(albumtest::kEngineOpenId)) {
      const Json::Value item = album.Item(albumtest::kEngineOpenId, id);
      if (Removed(item)) continue;
      expected[dir + item["clientPath"].asString() + "/" + item["fileName"].asString()] =
          item["storage"]["singleFilePartCheckSum"].asString();
    }
    std::vector<std::string> argv = {"md5sum"};
    std::set<std::string> originals;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(dir, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      const std::string path = it->path().string();
      if (!it->is_regular_file()) continue;
      EXPECT_NE(it->path().filename().string().rfind("temp_", 0), 0u) << path;
      if (path.compare(0, dir.size() + 7, dir + "/thumb/") == 0) continue;
      originals.insert(path);
      argv.push_back(path);
    }
    std::map<std::string, std::string> found;
    if (argv.size() > 1) {
      std::string out;
      testsupport::RunProgram(argv, &out);
      std::istringstream lines(out);
      for (std::string line; std::getline(lines, line);)
        if (line.size() > 34) found[line.substr(34)] = line.substr(0, 32);
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(originals.size(), expected.size());
  }

  // Runs action once, as the cloud answers the page-th changes.do request from now on.
  void OnChangesAnswer(int page, std::function<void()> action) {
    auto seen = std::make_shared<int>(0);
    album.SetRequestLog([seen, page, action](const std::string& line) {
      if (line.find(std::string(paths::kChanges) + " ") == std::string::npos) return;
      if (++*seen == page) action();
    });
  }
  // Another client renames, trashes, removes and gives new bytes to four of the items.
  void AnotherClientAfter(int page, const std::vector<std::string>& ids) {
    const std::string tag = std::to_string(rounds) + "_" + std::to_string(page);
    auto edit = [&](const std::string& path, const std::string& id, Json::Value body) {
      body["metaId"] = id;
      body["version"] = album.Item(albumtest::kEngineOpenId, id)["version"];
      album.CommitAfter(paths::kChanges, page, albumtest::kEngineOpenId, path, body);
    };
    Json::Value rename(Json::objectValue);
    rename["newFileName"] = "Renamed_" + tag + ".jpg";
    edit(paths::kUpdate, ids[0], rename);
    Json::Value trash(Json::objectValue);
    trash["removeStatus"] = 4;
    edit(paths::kMoveToTrash, ids[1], trash);
    edit(paths::kRemovePermanent, ids[2], Json::Value(Json::objectValue));
    Json::Value bytes = seeds[ids[3]];
    bytes["text"] = "new bytes " + tag;
    OnChangesAnswer(page, [this, bytes] { album.SeedItem(albumtest::kEngineOpenId, bytes); });
  }
  void Arm(const FaultCase& c, int page, const std::vector<std::string>& runIds) {
    auto named = [&](const albumtest::PageFault& f) { album.SetFault(paths::kChanges, albumtest::AtPage(f, page), f.times); };
    auto plain = [&](const std::function<void(CloudFault&)>& set, int times) {
      CloudFault f;
      set(f);
      f.skipRequests = page - 1;
      album.SetFault(paths::kChanges, f, times);
    };
    switch (c.fault) {
      case Fault::Code401: named(albumtest::Code401("login expired")); break;
      case Fault::Http500: named(albumtest::Http500()); break;
      case Fault::NotJson: named(albumtest::BrokenBody()); break;
      case Fault::NonObject: named(albumtest::EnvelopeInArray()); break;
      case Fault::CutBody: named(albumtest::CutBody()); break;
      case Fault::HasMoreStuck: named(albumtest::HasMoreStuck()); break;
      case Fault::NoData: plain([](CloudFault& f) { f.removeMember = "data"; }, 1); break;
      case Fault::Empty: plain([](CloudFault& f) { f.emptyBody = true; }, 1); break;
      // The transfer is tried once more at once: both tries are slow.
      case Fault::Timeout: plain([](CloudFault& f) { f.transport.delayMs = shorttimeout::kSlowAnswerMs; }, 2); break;
      case Fault::ListedTwice: plain([](CloudFault& f) { f.repeatLastId = true; }, 1); break;
      case Fault::Trigger:
        OnChangesAnswer(page, [this] {
          Sql("create trigger matrix_fault before insert on AlbumFront begin select raise(abort, 'refused by test'); "
              "end;");
        });
        break;
      case Fault::Pause:
        OnChangesAnswer(page, [this] { engine->Pause(); });
        break;
      case Fault::AnotherClient: AnotherClientAfter(page, runIds); break;
    }
  }
  // The time-out's pass, in the short time-out copy over this store; the failures it heard.
  std::vector<std::string> RunTimeoutCopy() {
    shorttimeout::Modules modules;
    modules.cipher = shorttimeout::Cipher::IfBuilt;
    const std::string copy = shorttimeout::CopyBeside(testsupport::SelfName(), modules);
    std::string out;
    EXPECT_EQ(shorttimeout::RunCopy(copy, testsupport::SelfName(), kChildTest,
                                    {std::string(kChildDb) + "=" + dbDir, std::string(kChildStorage) + "=" + storageDir,
                                     std::string(kChildHost) + "=" + album.BaseUrl()},
                                    &out),
              0)
        << out;
    return shorttimeout::ResultLines(out);
  }
  // A new store and album folder, no engine.
  void Fresh() {
    engine.reset();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((dbPath + suffix).c_str());
    fs::remove_all(storageDir);
    fs::create_directories(storageDir);
    host.Clear();
  }
  bool MakeAndWait() {
    const int before = passes.load();
    if (!Make()) return false;
    dir = engine->AlbumDir();
    return WaitPasses(before + 1, kWaitMs);
  }
  bool NotifyAndWait() {
    if (!WaitUntil([&] { return ThreadsIdle(); }, kWaitMs)) return false;
    const int before = passes.load();
    engine->NotifySync();
    return WaitPasses(before + 1, kWaitMs);
  }
  int TokenExpired() {
    int n = 0;
    for (const auto& m : host.Messages()) n += m.text.find("TOKEN_EXPIRE") != std::string::npos;
    return n;
  }

  void RunCase(Mode mode, int page, const FaultCase& c) {
    std::vector<std::string> runIds;
    if (mode == Mode::Full) {
      Fresh();
      runIds = LiveByVersion();
    } else {
      ASSERT_TRUE(WaitUntil([&] { return ThreadsIdle(); }, kWaitMs));
      runIds = SeedRound();
      host.Clear();
    }
    const long long storedBefore = mode == Mode::Full ? -1 : StoredVersion();
    Arm(c, page, runIds);

    if (c.fault == Fault::Timeout) {
      engine.reset();
      EXPECT_EQ(RunTimeoutCopy(), std::vector<std::string>{"failure photo 103"});
    } else if (mode == Mode::Full) {
      ASSERT_TRUE(MakeAndWait());
    } else {
      ASSERT_TRUE(NotifyAndWait());
    }
    if (c.fails) {
      if (mode == Mode::Incremental) {
        EXPECT_EQ(StoredVersion(), storedBefore);
      }
      // The child heard the time-out's failure.
      if (engine) {
        ASSERT_TRUE(WaitUntil([&] { return host.Failures().size() >= 1u; }));
        ASSERT_NO_FATAL_FAILURE(ExpectOneFailure(DataSync::kCodeMetaFailed));
      }
    } else {
      EXPECT_TRUE(host.Failures().empty());
    }
    ExpectVersionCovered();
    album.SetRequestLog(nullptr);
    album.ClearFaults();

    if (c.fault == Fault::Code401) {
      EXPECT_TRUE(host.WaitForText("TOKEN_EXPIRE", 15000));
      // Until the user signs in again the loop asks nothing.
      const std::size_t asked = album.RequestsTo(paths::kChanges).size();
      const int turnsBefore = turns.load();
      engine->NotifySync();
      EXPECT_TRUE(WaitTurns(turnsBefore + 3));
      EXPECT_EQ(album.RequestsTo(paths::kChanges).size(), asked);
      EXPECT_EQ(TokenExpired(), 1);
      SignInAgain();
    }
    Sql("drop trigger if exists matrix_fault;");
    if (c.fault == Fault::Pause) engine->Resume();
    if (c.fault == Fault::Timeout) {
      // A new engine: its first pass runs the analysis.
      ASSERT_TRUE(MakeAndWait());
    } else {
      ASSERT_TRUE(NotifyAndWait());
    }
    ASSERT_TRUE(WaitUntil([&] { return Converged(); }, kWaitMs));
    ASSERT_TRUE(WaitUntil([&] { return TransfersDone(); }, kWaitMs));
    ExpectConverged();
    ExpectFiles();

    // A rerun with the analysis changes nothing and queues no upload.
    engine->reanalyseFlag = true;
    ASSERT_TRUE(NotifyAndWait());
    ASSERT_TRUE(WaitUntil([&] { return TransfersDone(); }, kWaitMs));
    ExpectConverged();
    ExpectFiles();
    EXPECT_EQ(Sql("select count(*) from AlbumLocal where schedule_task=1;"), "0\n");
    EXPECT_EQ(host.Failures().size(), c.fails && c.fault != Fault::Timeout ? 1u : 0u);
    if (c.fault == Fault::Code401) {
      EXPECT_EQ(TokenExpired(), 1);
    }
  }

  void RunMatrix(Mode mode, int page, Group group) {
    if (mode == Mode::Full) {
      SeedRound();
    } else {
      SeedRound();
      ASSERT_TRUE(MakeAndWait());
      ASSERT_TRUE(WaitUntil([&] { return Converged(); }, kWaitMs));
    }
    for (const FaultCase& c : Cases()) {
      if (c.group != group) continue;
      SCOPED_TRACE(std::string(c.name) + (page == kFirstPage ? " at the first page" : " at the last page"));
      RunCase(mode, page, c);
      if (HasFatalFailure()) return;
    }
  }

  std::map<std::string, Json::Value> seeds;
  int rounds = 0;
  // The engine's album folder, once made.
  std::string dir;
};

TEST_F(ItemFaultMatrix, FullRunTransferFaultsAtTheFirstPage) { RunMatrix(Mode::Full, kFirstPage, Group::Transfer); }
TEST_F(ItemFaultMatrix, FullRunReplyFaultsAtTheFirstPage) { RunMatrix(Mode::Full, kFirstPage, Group::Reply); }
TEST_F(ItemFaultMatrix, FullRunStoreFaultsAndOtherClientsAtTheFirstPage) { RunMatrix(Mode::Full, kFirstPage, Group::StoreAndClients); }
TEST_F(ItemFaultMatrix, FullRunTransferFaultsAtTheLastPage) { RunMatrix(Mode::Full, kLastPage, Group::Transfer); }
TEST_F(ItemFaultMatrix, FullRunReplyFaultsAtTheLastPage) { RunMatrix(Mode::Full, kLastPage, Group::Reply); }
TEST_F(ItemFaultMatrix, FullRunStoreFaultsAndOtherClientsAtTheLastPage) { RunMatrix(Mode::Full, kLastPage, Group::StoreAndClients); }
TEST_F(ItemFaultMatrix, IncrementalRunTransferFaultsAtTheFirstPage) { RunMatrix(Mode::Incremental, kFirstPage, Group::Transfer); }
TEST_F(ItemFaultMatrix, IncrementalRunReplyFaultsAtTheFirstPage) { RunMatrix(Mode::Incremental, kFirstPage, Group::Reply); }
TEST_F(ItemFaultMatrix, IncrementalRunStoreFaultsAndOtherClientsAtTheFirstPage) { RunMatrix(Mode::Incremental, kFirstPage, Group::StoreAndClients); }
TEST_F(ItemFaultMatrix, IncrementalRunTransferFaultsAtTheLastPage) { RunMatrix(Mode::Incremental, kLastPage, Group::Transfer); }
TEST_F(ItemFaultMatrix, IncrementalRunReplyFaultsAtTheLastPage) { RunMatrix(Mode::Incremental, kLastPage, Group::Reply); }
TEST_F(ItemFaultMatrix, IncrementalRunStoreFaultsAndOtherClientsAtTheLastPage) { RunMatrix(Mode::Incremental, kLastPage, Group::StoreAndClients); }

// One engine pass over the store and cloud a parent case names; skipped when run on its own.
class ItemFaultChild : public albumtest::EngineFixture {};

TEST_F(ItemFaultChild, OnePass) {
  const char* db = std::getenv(kChildDb);
  if (!db) GTEST_SKIP() << "run by the fault matrix only";
  dbDir = db;
  dbPath = dbDir + "/AlbumSync.db";
  user.databaseDir = dbDir;
  user.storageDir = std::getenv(kChildStorage);
  host.SetUserInfo(user, true);
  host.SetHost(std::getenv(kChildHost));
  ASSERT_TRUE(Make());
  ASSERT_TRUE(WaitPasses(1, kWaitMs));
  ASSERT_TRUE(WaitUntil([&] { return !engine->Scheduler()->TaskRunning() && !engine->Scheduler()->OriginalRunning(); },
                        kWaitMs));
  for (const auto& f : host.Failures()) std::cout << "result failure " << f.module << " " << f.code << std::endl;
  engine.reset();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
