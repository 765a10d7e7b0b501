#pragma once
// The window's picture and album edits sent into libGalleryWeave.dylib inside weavehost children
// that sync one account of the stand-in album cloud: the child reads the command texts from a pipe
// as the host hands them over, the rows the window writes first go in through the sqlite3 program,
// and the end is checked against the stand-in's model: the live AlbumFront rows, AlbumFolder and
// the originals' digests (md5sum), with no edit left waiting.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "outside/cloud/album/AlbumApi.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"
#include "tests/support/ShortTimeoutCopy.h"
#include "tests/support/TestEnv.h"
#include "tests/support/TestHelpers.h"

extern char** environ;

namespace albumtest {

// A child whose standard input is a pipe the test writes, its output and errors in a file.
class PipedChild {
 public:
  PipedChild() = default;
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;
  ~PipedChild() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      int status = 0;
      waitpid(pid, &status, 0);
    }
    CloseInput();
  }

  bool Start(const std::vector<std::string>& argv, const std::string& outPath,
             const std::vector<std::string>& extraEnv = {}) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    // The test's end must not leak into the child.
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envText;
    for (char** e = environ; *e; ++e) envText.push_back(*e);
    envText.insert(envText.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> env;
    for (auto& e : envText) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (rc != 0) {
      pid = -1;
      close(fds[1]);
      return false;
    }
    input = fds[1];
    out = outPath;
    return true;
  }
  // One line as the host hands a text over.
  bool Send(const std::string& line) {
    if (input < 0) return false;
    const std::string text = line + "\n";
    std::size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = write(input, text.data() + sent, text.size() - sent);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  void CloseInput() {
    if (input >= 0) close(input);
    input = -1;
  }
  // The exit status; -1 when it did not end in time (then it is killed).
  int Wait(int timeoutMs) {
    int status = 0;
    // Already reaped or never started: waitpid(-1) would take any child, kill(-1) every process.
    if (pid <= 0) return -1;
    for (int waited = 0; waited < timeoutMs; waited += 20) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return status;
      }
      usleep(20 * 1000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
    return -1;
  }
  std::string Output() const { return testsupport::ReadFile(out); }

  pid_t pid = -1;
  int input = -1;
  std::string out;
};

// A weavehost child's user file and folders: one account, album sync on, a poll that never comes
// within a test.
struct EditSide {
  std::string openId;
  std::string token;
  std::string work;
  std::string db;
  std::string album;  // the album folder the engine makes in the storage folder
  std::string user;
};

class EditFaultFixture : public ::testing::Test {
 protected:
  static constexpr int kChildMs = 60000;
  static constexpr int kRetryMs = 3000;
  static constexpr int kAskAgainMs = 100;
  static constexpr int kItemBytes = 6 * 1024;
  // The cloud's albums: two of the phone's, two made on this computer.
  static constexpr const char* kCamera = "F-CAMERA";
  static constexpr const char* kTrips = "F-TRIPS";
  static constexpr const char* kMine = "F-MINE";
  static constexpr const char* kGone = "F-GONE";
  static constexpr int kComputerAlbum = 3;
  static constexpr int kItems = 8;
  static constexpr int kTrashedItem = 7;  // in the trash from the start

  void SetUp() override {
    REQUIRE_PROGRAM("sqlite3");
    REQUIRE_PROGRAM("md5sum");
    ASSERT_TRUE(cloud.Start());
  }
  void TearDown() override {
    cloud.SetRequestLog(nullptr);
    child.reset();
    cloud.Stop();
  }

  // A new account of the cloud, seeded, and the folders of its child.
  EditSide NewSide(const std::string& name) {
    EditSide s;
    s.openId = "edit-" + name + "-" + std::to_string(++sides);
    s.token = "edit-login-SECRET-" + std::to_string(sides);
    cloud.AddAccount(s.openId, s.token);
    auto album = [&](const char* id, const char* folderName, const char* path, int64_t bucket, int mode) {
      Json::Value a(Json::objectValue);
      a["folderId"] = id;
      a["folderName"] = folderName;
      a["clientPath"] = path;
      a["clientBucketId"] = static_cast<Json::Int64>(bucket);
      a["clientBucketDisplayName"] = folderName;
      a["clientPathMode"] = mode;
      EXPECT_EQ(cloud.SeedAlbum(s.openId, a), id);
    };
    album(kCamera, "Camera", "/DCIM/Camera", 11, 1);
    album(kTrips, "Trips", "/Pictures/Trips", 22, 1);
    album(kMine, "Mine", "/Users/me/Mine", 33, kComputerAlbum);
    album(kGone, "Gone soon", "/Users/me/Gone soon", 44, kComputerAlbum);
    metaIds.clear();
    for (int i = 0; i < kItems; ++i) {
      const bool camera = i % 2 == 0;
      Json::Value item(Json::objectValue);
      item["fileName"] = "IMG_" + std::to_string(i) + ".jpg";
      item["clientPath"] = camera ? "/DCIM/Camera" : "/Pictures/Trips";
      item["clientPathAlias"] = camera ? "Camera" : "Trips";
      item["folderId"] = camera ? kCamera : kTrips;
      item["clientBucketId"] = static_cast<Json::Int64>(camera ? 11 : 22);
      item["clientPathMode"] = 1;
      item["mediaType"] = 1;
      item["clientCreateTime"] = static_cast<Json::Int64>(1700000000000LL + i);
      item["size"] = kItemBytes;
      item["contentSeed"] = sides * 100 + i + 1;
      if (i == kTrashedItem) item["status"] = 4;
      std::string why;
      const std::string id = cloud.SeedItem(s.openId, item, &why);
      EXPECT_FALSE(id.empty()) << why;
      metaIds.push_back(id);
    }
    s.work = testsupport::MakeTempDir("album-edit-" + name);
    s.db = s.work + "/db/AlbumSync.db";
    s.album = s.work + "/storage/Album";
    s.user = s.work + "/me.user";
    testsupport::WriteFile(s.user, "openId=" + s.openId + "\ntoken=" + s.token +
                                       "\nisTourist=0\nalbumSyncOn=1\nloopTime=600\nhost=" + cloud.BaseUrl() +
                                       "\ndatabaseDir=" + s.work + "/db/\nstorageDir=" + s.work + "/storage\n");
    return s;
  }

  // A child on the side; shortTimeout runs it from a folder whose transfer module gives up after 1 s.
  void StartChild(const EditSide& s, const std::string& out, bool shortTimeout = false) {
    child.reset();
    child = std::make_unique<PipedChild>();
    std::string program = testsupport::BinDir() + "weavehost";
    std::vector<std::string> env = childEnv;
    if (shortTimeout) {
      shorttimeout::Modules modules;
      modules.cipher = shorttimeout::Cipher::IfBuilt;
      program = shorttimeout::CopyBeside("weavehost", modules) + "weavehost";
      env.push_back(shorttimeout::ForwardEntry());
    }
    // The plug-in by its full path: it loads its own modules from beside the program.
    ASSERT_TRUE(child->Start({program, "--user", s.user, testsupport::BinDir() + "libGalleryWeave.dylib"},
                             s.work + "/" + out, env));
  }
  // Ends the child as the host does at the end of its input.
  void StopChild() {
    if (!child) return;
    child->CloseInput();
    const int status = child->Wait(kChildMs);
    // A sanitizer's finding in the child shows as its exit code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << child->Output();
    child.reset();
  }
  void KillChild() {
    if (!child) return;
    kill(child->pid, SIGKILL);
    const int status = child->Wait(kChildMs);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << child->Output();
    child.reset();
  }
  std::string Output() const { return child ? child->Output() : std::string(); }
  // Ends of the child's transfer runs (and its passes that merged nothing), as usage events.
  int RunEnds() const { return Count(Output(), "W688|10083"); }
  static int Count(const std::string& text, const std::string& piece) { return testsupport::Occurrences(text, piece); }
  bool WaitRunEnds(int n) const {
    return WaitUntil([&] { return RunEnds() >= n; }, kChildMs);
  }
  bool Send(const std::string& text) { return child && child->Send(text); }

  // Sends the command while every job started at `jobPath` needs `jobPolls` polls, and kills the
  // child while the answer to its `killAtPoll`th poll is held (the request log runs before an
  // answer leaves); the child is gone afterwards.
  void SendKilledAtPoll(const std::string& command, const std::string& jobPath, int jobPolls, int killAtPoll) {
    standin::cloud::CloudFault slowJob;
    slowJob.jobPolls = jobPolls;
    slowJob.jobWaitMs = 0;
    cloud.SetFault(jobPath, slowJob, -1);
    std::atomic<int> polls{0};
    std::atomic<bool> fired{false};
    const pid_t victim = child->pid;
    cloud.SetRequestLog([&](const std::string& line) {
      if (line.find(std::string(standin::cloud::albumpaths::kProgress) + " ") == std::string::npos ||
          ++polls != killAtPoll)
        return;
      fired = true;
      kill(victim, SIGKILL);
    });
    const bool sent = Send(command);
    const int status = sent ? child->Wait(kChildMs) : -1;
    cloud.SetRequestLog(nullptr);
    cloud.ClearFaults();
    child.reset();
    ASSERT_TRUE(sent);
    ASSERT_TRUE(fired.load());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }

  // The window's command text.
  static std::string Command(const std::string& cmd, int taskId, const std::vector<long long>& ids,
                             const std::string& exdata) {
    Json::Value c(Json::objectValue);
    c["cmd"] = cmd;
    c["taskId"] = taskId;
    Json::Value table(Json::arrayValue);
    for (long long id : ids) table.append(static_cast<Json::Int64>(id));
    c["recordIdTable"] = table;
    c["exdata"] = exdata;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, c);
  }
  // The window's sign-in text for the side's account.
  static std::string SignIn(const EditSide& s) {
    Json::Value login(Json::objectValue);
    login["openId"] = s.openId;
    login["token"] = s.token;
    login["albumSyncOn"] = 1;
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    Json::Value c(Json::objectValue);
    c["cmd"] = "USER_LOG_IN";
    c["taskId"] = 0;
    c["exdata"] = Json::writeString(w, login);
    return Json::writeString(w, c);
  }

  // SQL through the sqlite3 program; a store a child is still making reads as no answer.
  std::string Sql(const EditSide& s, const std::string& sql) const {
    std::string out;
    if (!std::filesystem::exists(s.db) || testsupport::RunProgram(testsupport::SqliteArgs(s.db, sql), &out) != 0)
      return std::string();
    return out;
  }
  long long FrontId(const EditSide& s, int item) const {
    const std::string id = Sql(s, "select _id from AlbumFront where metaId=" + Quote(metaIds.at(item)) + ";");
    return id.empty() ? -1 : std::stoll(id);
  }
  long long FolderRow(const EditSide& s, const std::string& where) const {
    const std::string id = Sql(s, "select _id from AlbumFolder where " + where + " limit 1;");
    return id.empty() ? -1 : std::stoll(id);
  }
  static std::string Quote(const std::string& text) {
    std::string q = "'";
    for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q + "'";
  }

  static bool Removed(const Json::Value& item) {
    const int status = item["status"].asInt();
    return status == 5 || status == 6;
  }
  static std::string ItemKey(const Json::Value& item) {
    return item["metaId"].asString() + "|" + std::to_string(item["version"].asInt64()) + "|" +
           std::to_string(item["status"].asInt()) + "|" + item["folderId"].asString() + "|" +
           item["fileName"].asString() + "|" + item["clientPathAlias"].asString();
  }
  static int64_t Number(const Json::Value& v) {
    if (v.isString()) return v.asString().empty() ? 0 : std::stoll(v.asString());
    return v.isNumeric() ? v.asInt64() : 0;
  }
  std::set<std::string> CloudItems(const EditSide& s) const {
    std::set<std::string> rows;
    for (const std::string& id : cloud.ItemIds(s.openId)) {
      const Json::Value item = cloud.Item(s.openId, id);
      if (!Removed(item)) rows.insert(ItemKey(item));
    }
    return rows;
  }
  std::set<std::string> CloudAlbums(const EditSide& s) const {
    std::set<std::string> rows;
    for (const std::string& id : cloud.AlbumIds(s.openId)) {
      const Json::Value a = cloud.Album(s.openId, id);
      rows.insert(id + "|" + a["folderName"].asString() + "|" + std::to_string(a["clientPathMode"].asInt()) + "|" +
                  std::to_string(Number(a["status"])) + "|" + std::to_string(Number(a["version"])));
    }
    return rows;
  }
  std::set<std::string> Lines(const EditSide& s, const std::string& sql) const {
    std::set<std::string> lines;
    std::istringstream in(Sql(s, sql));
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
  }
  std::set<std::string> LocalItems(const EditSide& s) const {
    return Lines(s, "select metaId || '|' || version || '|' || status || '|' || folderId || '|' || fileName || '|' || "
                    "clientPathAlias from AlbumFront;");
  }
  std::set<std::string> LocalAlbums(const EditSide& s) const {
    // Classification albums are the store's own, never the cloud's: a computer album without a
    // cloud id still counts, as one the cloud lacks.
    return Lines(s, "select ifnull(folderId, '') || '|' || folderName || '|' || clientPathMode || '|' || status || '|' "
                    "|| version from AlbumFolder where ifnull(folderId, '')!='' or clientPathMode=3;");
  }
  // Nothing the window asked for still waits in the store.
  bool NothingWaits(const EditSide& s) const {
    return Sql(s, "select (select count(*) from AlbumLocal where schedule_task in (1, 2, 3) or original_task=1) + "
                  "(select count(*) from AlbumFront where user_status>0 and user_status!=status) + "
                  "(select count(*) from AlbumFolder where clientPathMode=3 and (userStatus in (1, 2, 3) or "
                  "ifnull(folderId, '')=''));") ==
           "0\n";
  }
  // Path under the album folder -> digest, for every original (thumbnails aside).
  std::map<std::string, std::string> Originals(const EditSide& s) const { return FolderDigests(s.album, true); }
  std::map<std::string, std::string> CloudOriginals(const EditSide& s) const {
    std::map<std::string, std::string> files;
    for (const std::string& id : cloud.ItemIds(s.openId)) {
      const Json::Value item = cloud.Item(s.openId, id);
      if (Removed(item)) continue;
      files[item["clientPath"].asString() + "/" + item["fileName"].asString()] =
          item["storage"]["singleFilePartCheckSum"].asString();
    }
    return files;
  }
  // The store holds the cloud's model and nothing waits. The marks are read first: a task clears
  // its mark only once the cloud has taken the change, which the model read after then shows.
  bool Converged(const EditSide& s) const {
    return NothingWaits(s) && LocalItems(s) == CloudItems(s) && LocalAlbums(s) == CloudAlbums(s) &&
           Originals(s) == CloudOriginals(s);
  }
  void ExpectConverged(const EditSide& s) const {
    EXPECT_EQ(LocalItems(s), CloudItems(s));
    EXPECT_EQ(LocalAlbums(s), CloudAlbums(s));
    EXPECT_TRUE(NothingWaits(s)) << Sql(s, "select * from AlbumLocal where schedule_task!=0 or original_task!=0; "
                                           "select _id, status, user_status from AlbumFront where user_status>0 and "
                                           "user_status!=status; select * from AlbumFolder;");
    EXPECT_EQ(Originals(s), CloudOriginals(s));
  }
  // The rows and the cloud's items, for a failure's message.
  std::string Dump(const EditSide& s) const {
    std::string text = Sql(s, "select _id, metaId, version, status, user_status, user_action, folderId, "
                              "clientPathAlias from AlbumFront; select front_id, schedule_task, updated_task, "
                              "original_task, renew_times from AlbumLocal; select _id, folderId, folderName, status, "
                              "version, userStatus from AlbumFolder;");
    for (const std::string& id : cloud.ItemIds(s.openId)) text += "cloud " + ItemKey(cloud.Item(s.openId, id)) + "\n";
    for (const std::string& row : CloudAlbums(s)) text += "cloud " + row + "\n";
    return text;
  }
  // Started, the first pass and its transfers done, and the plug-in idle by its own answer.
  void StartSynced(const EditSide& s, const std::string& out, bool shortTimeout = false) {
    StartChild(s, out, shortTimeout);
    ASSERT_TRUE(WaitUntil([&] { return Converged(s) && RunEnds() >= 1; }, kChildMs)) << Output();
    ASSERT_TRUE(WaitIdle()) << Output();
  }
  // GET_SYNC_STATE until it answers idle ("1"): no pass and no transfer thread running.
  bool WaitIdle() {
    const std::string reply = "\"cmd\":\"GET_SYNC_STATE\",\"exdata\":\"";
    return WaitUntil(
        [&] {
          const int before = Count(Output(), reply);
          if (!Send("{\"cmd\":\"GET_SYNC_STATE\",\"taskId\":0}")) return false;
          if (!WaitUntil([&] { return Count(Output(), reply) > before; }, kRetryMs)) return false;
          const std::string text = Output();
          if (text.compare(text.rfind(reply) + reply.size(), 1, "1") == 0) return true;
          // Busy: asked again once a transfer run ends, or a short while on.
          const int ends = RunEnds();
          WaitUntil([&] { return RunEnds() > ends; }, kAskAgainMs);
          return false;
        },
        kChildMs);
  }

  // The window's retry until done holds: a retry that comes while a pass runs is dropped, so it
  // is sent again once a while has passed without a pass.
  bool RetryUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * kChildMs);
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      const std::size_t passes = cloud.RequestsTo(standin::cloud::albumpaths::kChanges).size();
      const int ends = RunEnds();
      if (!Send(RetryText())) return false;
      WaitUntil(
          [&] {
            return done() ||
                   (cloud.RequestsTo(standin::cloud::albumpaths::kChanges).size() > passes && RunEnds() > ends);
          },
          kRetryMs);
    }
    return done();
  }
  static std::string RetryText() { return Command("RETRY_SYNC_ALBUM", 0, {}, ""); }

  Json::Value CloudItem(const EditSide& s, int item) const { return cloud.Item(s.openId, metaIds.at(item)); }
  // Another client's request, as it would send it, for one item or album.
  Json::Value OtherClientItem(const EditSide& s, int item, Json::Value body) {
    body["metaId"] = metaIds.at(item);
    body["version"] = static_cast<Json::Int64>(CloudItem(s, item)["version"].asInt64());
    return cloud.Commit(s.openId, standin::cloud::albumpaths::kUpdate, body);
  }

  standin::cloud::AlbumCloud cloud{testsupport::HomeDir()};
  std::unique_ptr<PipedChild> child;
  // Added to the environment of every child started from now on.
  std::vector<std::string> childEnv;
  std::vector<std::string> metaIds;  // of the current side's items, by number
  int sides = 0;
};

}  // namespace albumtest
