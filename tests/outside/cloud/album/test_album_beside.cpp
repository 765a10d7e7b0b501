// The album cloud hosted by the stand-in cloud on one address, in-process and as the
// standin-cloud program with its demo seed; the spool of the items' bytes inside the folder it is
// given (the program's TMPDIR), gone when the cloud ends.
#include "tests/outside/cloud/album/AlbumTestClient.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "outside/standin/Programs.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace albumtest;

// Hosts an album cloud inside a disk cloud and checks that sign-ins are shared while STS tokens
// and request records are not. Accounts are added on both sides of the hosting step, to the album
// before it and to the host after it, and both must be able to sign in to the album.
TEST(AlbumBeside, OneAddressServesBothCloudsWithOneSetOfSignIns) {
  REQUIRE_PROGRAM("curl");
  standin::cloud::AlbumCloud album{testsupport::HomeDir()};
  album.AddAccount("early", "early-token");  // seeded before it is hosted
  standin::cloud::StandinCloud cloud;
  cloud.Host(album);
  ASSERT_TRUE(cloud.Start());
  cloud.AddAccount(kUser, kUserToken);
  // Once hosted, the album reports the host's address as its own.
  EXPECT_EQ(album.BaseUrl(), cloud.BaseUrl());
  EXPECT_FALSE(album.Start()) << "a hosted album cloud has no server of its own";

  // The disk and the album answer the same sign-in on the same address.
  Http disk = cloudtest::Post(cloud, "/tclouddisk/api/suite/pc/meta/getStsToken.do", "{\"tokenType\":1}", kUser,
                              kUserToken);
  EXPECT_EQ(disk.json["code"].asInt(), 0) << disk.body;
  // kUser was added to the host only, so code 0 here shows that the host's accounts reach the
  // album.
  Http sts = Api(cloud.BaseUrl(), std::string(kMeta) + "getStsToken.do", std::string());
  EXPECT_EQ(sts.json["code"].asInt(), 0) << sts.body;
  EXPECT_EQ(Api(cloud.BaseUrl(), std::string(kMeta) + "getStsToken.do", std::string(), "early", "early-token")
                .json["code"]
                .asInt(),
            0);
  // A token of the disk opens nothing on the album's storage server.
  Json::Value item(Json::objectValue);
  item["fileName"] = "x.jpg";
  item["text"] = "x";
  // Seeding is a direct call, not a request, so it does not count in the totals checked at the
  // end.
  const std::string metaId = album.SeedItem(kUser, item);
  Http refused = cloudtest::Curl({"-H", "x-yun-ststoken: " + disk.json["data"]["stsToken"].asString(), "-H",
                                  "x-yun-metaid: " + metaId},
                                 cloud.BaseUrl() + kStore + "download.do");
  // The storage server reports a refusal in a response header named "code", not in a JSON body.
  EXPECT_EQ(refused.Header("code"), "20006");
  Http served = cloudtest::Curl({"-H", "x-yun-ststoken: " + sts.json["data"]["stsToken"].asString(), "-H",
                                 "x-yun-metaid: " + metaId},
                                cloud.BaseUrl() + kStore + "download.do");
  EXPECT_EQ(served.body, "x");
  // The item names the host's address too, so a client that follows domainUrl stays on the one
  // server.
  EXPECT_EQ(album.Item(kUser, metaId)["domainUrl"].asString(), cloud.BaseUrl() + "/astore");

  // The album's requests are the album's; the host's record and spans hold every request.
  EXPECT_EQ(album.Requests().size(), 4u);
  // The album saw two getStsToken calls and two downloads, which makes 4; the disk's getStsToken
  // call is the fifth on the host.
  EXPECT_EQ(cloud.Requests().size(), 5u);
  EXPECT_TRUE(cloud.WaitForRequests(5, 1000));
}

// Loads a seed whose names contain ".." and checks that they are kept as data but never become
// part of a file path. The first item brings its bytes as text, so the cloud has to write a file
// for it; the second names an existing file by path, which is used where it lies.
TEST(AlbumBeside, SeedFilesOfHostileNamesBuildNoPath) {
  standin::cloud::AlbumCloud album{testsupport::HomeDir()};
  const std::string dir = testsupport::MakeTempDir("seed");
  testsupport::WriteFile(dir + "/inplace.bin", "served in place");
  Json::Value seed;
  ASSERT_TRUE(standin::cloud::ParseJson(
      "{\"accounts\":[{\"openId\":\"s\",\"token\":\"st\",\"albums\":[{\"folderId\":\"a\",\"folderName\":\"..\"}],"
      "\"items\":[{\"fileName\":\"../../etc/passwd\",\"clientPath\":\"a/b/..\",\"folderId\":\"@album:a\","
      "\"text\":\"hostile\"},"
      "{\"fileName\":\"inplace.bin\",\"path\":\"" + dir + "/inplace.bin\"}]}]}",
      seed));
  std::string error;
  ASSERT_TRUE(album.LoadSeed(seed, &error)) << error;
  const std::vector<std::string> ids = album.ItemIds("s");
  ASSERT_EQ(ids.size(), 2u);
  for (const auto& id : ids) {
    const Json::Value item = album.Item("s", id);
    const std::string file = album.ItemFile("s", id);
    if (item["fileName"].asString() == "inplace.bin") {
      // An item seeded by path is not copied: its file is the very path from the seed.
      EXPECT_EQ(file, dir + "/inplace.bin");
    } else {
      EXPECT_EQ(file.find(".."), std::string::npos) << file;
      EXPECT_EQ(testsupport::ReadFile(file), "hostile");
      // The client path comes back unchanged, so the names are stored as given and not cleaned up.
      EXPECT_EQ(item["clientPath"].asString(), "a/b/..");
      // The seed's "@album:a" is a reference to the album with id "a" and is resolved while
      // loading.
      EXPECT_EQ(item["folderId"].asString(), "a");
    }
  }
  // A seed that does not read says why.
  Json::Value bad;
  // This text is valid JSON, but its item refers to an album that the seed does not define, so the
  // failure comes from LoadSeed and the error must name the reference.
  ASSERT_TRUE(standin::cloud::ParseJson("{\"accounts\":[{\"openId\":\"s\",\"token\":\"st\",\"items\":"
                                        "[{\"fileName\":\"x\",\"folderId\":\"@album:none\",\"text\":\"\"}]}]}",
                                        bad));
  EXPECT_FALSE(album.LoadSeed(bad, &error));
  EXPECT_NE(error.find("@album:none"), std::string::npos) << error;
}

// The spool folders inside dir.
int Spools(const std::string& dir) {
  int n = 0;
  std::error_code ec;
  // With ec, a folder that cannot be opened gives an empty range and so a count of 0 instead of an
  // exception. rfind with position 0 tests for the prefix, and each comparison adds 1 or 0.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    n += entry.path().filename().string().rfind("album-spool-", 0) == 0;
  return n;
}

// Follows the spool folder through the life of a cloud: absent after an account is added, present
// once an item has bytes, and gone after the destructor has run.
TEST(AlbumBeside, TheSpoolLivesInTheFolderGivenAndGoesWithTheCloud) {
  const std::string parent = testsupport::MakeTempDir("spool");
  // Declared outside the block so that the path is still known after the cloud is destroyed.
  std::string spool;
  {
    standin::cloud::AlbumCloud album(parent);
    album.AddAccount("s", "st");
    // Made only when the first bytes come: a cloud that stores none leaves nothing, even killed.
    EXPECT_EQ(album.SpoolDir(), "");
    EXPECT_EQ(Spools(parent), 0);
    Json::Value text(Json::objectValue);
    text["fileName"] = "t.jpg";
    text["text"] = "bytes";
    // The second item gives a size and a content seed in place of text; its bytes must land in the
    // same kind of spool folder.
    Json::Value sized(Json::objectValue);
    sized["fileName"] = "s.jpg";
    sized["size"] = 4096;
    sized["contentSeed"] = 7;
    for (const Json::Value& item : {text, sized}) {
      const std::string id = album.SeedItem("s", item);
      ASSERT_FALSE(id.empty());
      spool = album.SpoolDir();
      // rfind with position 0 returns 0 only if the path starts with the given prefix, here the
      // parent folder and the spool name's beginning.
      ASSERT_EQ(spool.rfind(parent + "/album-spool-", 0), 0u) << spool;
      EXPECT_EQ(album.ItemFile("s", id).rfind(spool + "/", 0), 0u) << album.ItemFile("s", id);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(spool));
  EXPECT_EQ(Spools(parent), 0);
}

// Runs the real program as a child process, reads its demo data over HTTP, then ends it with
// SIGTERM and checks the exit status, the spool's removal and the log. The steps depend on each
// other: the address file tells when the server can be reached, and the log is read after the
// process has ended.
TEST(AlbumBeside, StandinCloudProgramServesTheDemoAlbumAndEndsOnSigterm) {
  REQUIRE_PROGRAM("curl");
  REQUIRE_PROGRAM("md5sum");
  const std::string dir = testsupport::MakeTempDir("prog");
  const std::string address = dir + "/address";
  const std::string output = dir + "/out.log";
  // Its spool goes into this test's folder, also if it is killed.
  pid_t pid = standin::StartProgram({"/usr/bin/env", "TMPDIR=" + dir, testsupport::BinDir() + "standin-cloud", "--seed",
                                     testsupport::BinDir() + "standin-cloud-demo-seed.json", "--address-file", address},
                                    output);
  // env replaces itself with standin-cloud under the same process id, so the SIGTERM sent to pid
  // later reaches the program itself.
  ASSERT_GT(pid, 0);
  std::string base;
  // Waits up to 500 times 10 ms, about 5 seconds, for the program to write its address; the loop
  // ends as soon as the file has content.
  for (int i = 0; i < 500 && base.empty(); ++i) {
    base = testsupport::ReadFile(address);
    if (base.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  while (!base.empty() && base.back() == '\n') base.pop_back();
  // On failure the program's own output is shown, which is where a start-up error would appear.
  ASSERT_FALSE(base.empty()) << testsupport::ReadFile(output);
  // The demo items already have bytes by the time the address is known, so exactly one spool
  // folder exists.
  EXPECT_EQ(Spools(dir), 1);

  Http folders = Api(base, std::string(kFolder) + "folderChanges.do", std::string("{\"version\":0,\"length\":100}"),
                     "demo-open-id", "demo-token");
  EXPECT_EQ(folders.json["data"]["folderList"].size(), 2u) << folders.body;
  Http items = Api(base, std::string(kMeta) + "changes.do",
                   std::string("{\"version\":0,\"length\":100,\"forceContainRemoved\":\"true\"}"), "demo-open-id",
                   "demo-token");
  // ASSERT rather than EXPECT, because the first entry is used right below.
  ASSERT_EQ(items.json["data"]["metaList"].size(), 3u) << items.body;
  const Json::Value& pic = items.json["data"]["metaList"][0];
  EXPECT_EQ(pic["domainUrl"].asString(), base + "/astore");
  Http sts = Api(base, std::string(kMeta) + "getStsToken.do", std::string(), "demo-open-id", "demo-token");
  const std::string token = sts.json["data"]["stsToken"].asString();
  // The address is built from the item's own domainUrl, as a client would do it, so a wrong value
  // there makes the download fail.
  Http bytes = cloudtest::Curl({"-H", "x-yun-ststoken: " + token, "-H", "x-yun-metaid: " + pic["metaId"].asString(),
                                "-H", "token: demo-token", "-H", "openId: demo-open-id"},
                               pic["domainUrl"].asString() + "/api/file/download.do");
  testsupport::WriteFile(dir + "/pic", bytes.body);
  // md5sum computes the checksum independently of the cloud's code and must agree with the one the
  // item lists.
  EXPECT_EQ(Md5sum(dir + "/pic"), pic["storage"]["singleFilePartCheckSum"].asString());
  // The disk of the same program still answers.
  Http disk = cloudtest::Curl({"-X", "POST", "-H", "openId: demo-open-id", "-H", "token: demo-token", "--data-binary",
                               "{\"type\":1,\"afterUsn\":0,\"maxEntries\":200}"},
                              base + "/tbusiness/sync/getSyncChunk");
  EXPECT_EQ(disk.json["data"]["toDos"].size(), 2u);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = -1;
  pid_t done = 0;
  // WNOHANG makes waitpid return 0 while the program still runs, so this polls for about 5 seconds
  // instead of blocking forever on a program that ignores the signal.
  for (int i = 0; i < 500 && done == 0; ++i) {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // SIGKILL cannot be ignored, so the blocking waitpid returns and no child process is left
  // behind; FAIL then leaves the test.
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "standin-cloud did not end on SIGTERM";
  }
  // WIFEXITED tells a normal exit from death by the signal: the program has to handle SIGTERM and
  // return 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Spools(dir), 0);
  const std::string log = testsupport::ReadFile(output);
  EXPECT_NE(log.find("POST /talbum/api/suite/pc/meta/changes.do openId=demo-open-id"), std::string::npos) << log;
  EXPECT_NE(log.find("GET /astore/api/file/download.do openId=demo-open-id body=0B -> 200"), std::string::npos) << log;
  // The tokens were sent in request headers, and neither kind may show up in the log, while the
  // openId does.
  EXPECT_EQ(log.find(token), std::string::npos) << "STS token in the log";
  EXPECT_EQ(log.find("demo-token"), std::string::npos) << "login token in the log";
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
