// Fault knobs of the stand-in cloud, many clients at once, and the standin-cloud program.
#include "tests/outside/cloud/CloudTestClient.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "outside/standin/Programs.h"

using namespace cloudtest;
using standin::cloud::CloudFault;
using standin::cloud::kSyncNotes;

namespace {
namespace OLMAR_UNITY_ID {

// The path that most faults here are set on. Its sound answer carries updateCount and hisSyncType
// in data, which gives the member faults something to take away and something to leave.
const char* const kState = "/tbusiness/sync/getSyncState";


// Each case sets one fault for one use, then sends three requests: the faulted one, one to another
// path, and one to the same path again, which must be answered normally.
TEST_F(CloudTest, EachFaultKnobShapesTheAnswerOfItsPathOnly) {
  // One stored note makes the sound updateCount 1, so a proper answer can't be mistaken for a
  // missing or zero value.
  cloud.SeedElement(kOpenId, kSyncNotes, "notes", J("{\"guid\":\"n1\"}"));
  // status is the HTTP status expected of the faulted answer; check looks at what curl received,
  // since several faults leave the status at 200 and only spoil the body.
  struct Case {
    const char* name;
    CloudFault fault;
    long status;
    std::function<void(const Http&)> check;
  };
  std::vector<Case> cases;
  {
    CloudFault f;
    f.transport.status = 503;
    // The fault shows twice, as the HTTP status and as the code in the JSON body.
    cases.push_back({"HTTP status", f, 503, [](const Http& h) { EXPECT_EQ(h.json["code"].asInt(), 503); }});
  }
  {
    CloudFault f;
    f.transport.closeAfterBytes = 5;
    // The status line arrives before the cut, so the status reads 200. Only curl's exit code and
    // the length of exactly 5 bytes give the broken transfer away.
    cases.push_back({"cut after 5 bytes", f, 200, [](const Http& h) {
                       EXPECT_NE(h.exit, 0);
                       EXPECT_EQ(h.body.size(), 5u);
                     }});
  }
  {
    CloudFault f;
    f.transport.malformedBody = true;
    // A body that does not parse leaves json null in the client's result.
    cases.push_back({"malformed JSON", f, 200, [](const Http& h) { EXPECT_TRUE(h.json.isNull()) << h.body; }});
  }
  {
    CloudFault f;
    f.nonObjectRoot = true;
    // The normal envelope is still there, but as element 0 of an array.
    cases.push_back({"non-object root", f, 200, [](const Http& h) {
                       ASSERT_TRUE(h.json.isArray()) << h.body;
                       EXPECT_EQ(h.json[0]["data"]["updateCount"].asInt(), 1);
                     }});
  }
  {
    CloudFault f;
    f.codeAsText = true;
    // Compared as a JSON value, type included: the text "0" must not pass for the number 0, and
    // asInt would throw on a text.
    cases.push_back({"code as text", f, 200, [](const Http& h) { EXPECT_EQ(h.json["code"], Json::Value("0")); }});
  }
  {
    CloudFault f;
    // Replaces code, msg and data together; the data given here comes back as it was set.
    f.replaceEnvelope = true;
    f.envelopeCode = 10002;
    f.envelopeMsg = "m";
    f.envelopeData = J("{\"why\":1}");
    cases.push_back({"envelope", f, 200, [](const Http& h) {
                       EXPECT_EQ(h.json["code"].asInt(), 10002);
                       EXPECT_EQ(h.json["msg"].asString(), "m");
                       EXPECT_EQ(h.json["data"]["why"].asInt(), 1);
                     }});
  }
  // removeMember takes the name of an envelope member or a dotted path into data. With
  // "data.updateCount" just that inner member goes, and hisSyncType beside it stays.
  for (const char* member : {"code", "msg", "data", "data.updateCount"}) {
    CloudFault f;
    f.removeMember = member;
    // A std::string makes the comparison in the check one of characters rather than pointers. It
    // is captured by value because the check runs after this loop has ended.
    std::string m = member;
    cases.push_back({member, f, 200, [m](const Http& h) {
                       ASSERT_TRUE(h.json.isObject()) << h.body;
                       if (m == "data.updateCount") {
                         EXPECT_FALSE(h.json["data"].isMember("updateCount"));
                         EXPECT_TRUE(h.json["data"].isMember("hisSyncType"));
                       } else {
                         EXPECT_FALSE(h.json.isMember(m)) << h.body;
                       }
                     }});
  }
  for (const auto& c : cases) {
    // The 1 is the number of answers the fault shapes. The next request to kState must be the
    // faulted one, or the use would be spent on another.
    cloud.SetFault(kState, c.fault, 1);
    Http faulted = Post(cloud, kState, "{\"type\":0}");
    EXPECT_EQ(faulted.status, c.status) << c.name;
    c.check(faulted);
    Http other = Post(cloud, "/tbusiness/note/getTotalNum", "");
    EXPECT_EQ(other.json["code"].asInt(), 0) << c.name << " leaked to another path";
    Http clean = Post(cloud, kState, "{\"type\":0}");
    EXPECT_EQ(clean.json["data"]["updateCount"].asInt(), 1) << c.name << " outlived its one use";
  }
}

// The same packet is sent twice. The scripted refusal must leave the count at 0; the delayed
// request must bring it to 1 even though its client never reads an answer.
TEST_F(CloudTest, ScriptedRefusalAppliesNothingWhileADelayedCommitStillLands) {
  CloudFault refuse;
  refuse.replaceEnvelope = true;
  refuse.envelopeCode = 10002;
  cloud.SetFault("/tbusiness/sync/combineSync", refuse, 1);
  const std::string packet = R"({"type":0,"createSync":{"notes":[{"guid":"a"}]}})";
  EXPECT_EQ(Post(cloud, "/tbusiness/sync/combineSync", packet).json["code"].asInt(), 10002);
  EXPECT_EQ(cloud.UpdateCount(kOpenId, kSyncNotes), 0);

  // The client gives up before the answer, yet the server did the work.
  CloudFault slow;
  // The delay of 3 seconds is longer than the one second that curl is given below, so the client
  // is sure to give up first.
  slow.transport.delayMs = 3000;
  cloud.SetFault("/tbusiness/sync/combineSync", slow, 1);
  // Calls curl directly for the sake of --max-time, and so has to send the sign-in headers itself.
  Http late = Curl({"-X", "POST", "-H", "openId: u-1", "-H", "token: tok-1", "--max-time", "1", "--data-binary", packet},
                   cloud.BaseUrl() + "/tbusiness/sync/combineSync");
  // 28 is curl's exit code for a timeout.
  EXPECT_EQ(late.exit, 28);
  // Read right after the client gave up, well before the delayed answer is due. The count is 1
  // already, so the commit comes before the delay and not after it.
  EXPECT_EQ(cloud.UpdateCount(kOpenId, kSyncNotes), 1);
}

// Fault paths of the file service are written with the /fs prefix, while the requests are built
// from FileServiceUrl().
TEST_F(CloudTest, WrongMd5AndFolderFaultsReachTheFileService) {
  const std::string metaId = cloud.SeedFile(kOpenId, "a.txt", "hello", 3, "txt", "th");
  Http tok = Post(cloud, "/tclouddisk/api/suite/pc/meta/getStsToken.do", "{\"tokenType\":2}");
  const std::string url = cloud.FileServiceUrl() + "/api/file/download.do?stsToken=" +
                          tok.json["data"]["stsToken"].asString() + "&openid=" + kOpenId + "&metaId=" + metaId;
  CloudFault md5;
  // Only the header is wrong: the bytes arrive whole and the false sum still has 32 characters, so
  // a client notices it only by computing the sum itself. The next download carries the right one.
  md5.wrongMd5 = true;
  cloud.SetFault("/fs/api/file/download.do", md5, 1);
  Http wrong = Curl({}, url);
  EXPECT_EQ(wrong.body, "hello");
  EXPECT_EQ(wrong.Header("x-yun-md5").size(), 32u);
  EXPECT_NE(wrong.Header("x-yun-md5"), standin::cloud::Md5Hex("hello"));
  EXPECT_EQ(Curl({}, url).Header("x-yun-md5"), standin::cloud::Md5Hex("hello"));

  CloudFault gone;
  gone.transport.status = 404;
  // A path that ends in a slash covers what lies below it, here the thumbnail address with its
  // metaId and size. Two uses mean two answers of 404, and the third request gets the seeded
  // thumbnail "th".
  cloud.SetFault("/fs/api/file/webdisk/thumb/", gone, 2);
  Http tokUp = Post(cloud, "/tclouddisk/api/suite/pc/meta/getStsToken.do", "{\"tokenType\":1}");
  const std::string thumbUrl = cloud.FileServiceUrl() + "/api/file/webdisk/thumb/" + metaId + "/w1h1?stsToken=" +
                               tokUp.json["data"]["stsToken"].asString();
  EXPECT_EQ(Curl({}, thumbUrl).status, 404);
  EXPECT_EQ(Curl({}, thumbUrl).status, 404);
  EXPECT_EQ(Curl({}, thumbUrl).body, "th");
}

// The delay of 20 seconds is far above the 5 seconds allowed, so the test passes only if Stop cuts
// the wait short.
TEST_F(CloudTest, StopDropsAPendingDelayPromptly) {
  CloudFault slow;
  slow.transport.delayMs = 20000;
  cloud.SetFault(kState, slow);
  // Post blocks until its request ends, so it runs on a thread of its own while this one stops the
  // server.
  std::thread client([this] { Post(cloud, kState, "{\"type\":0}"); });
  // Without this wait Stop could run before the request has arrived, and there would be no pending
  // delay to drop.
  ASSERT_TRUE(cloud.WaitForRequests(1, 5000));
  // The time covers Stop and the join, so the waiting client must be let go promptly too.
  auto start = std::chrono::steady_clock::now();
  cloud.Stop();
  client.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// Eight threads send five packets each, one new note per packet, which makes 40 commits on one
// account's counter.
TEST_F(CloudTest, EightClientsAtOnceEachGetDistinctUsnsAndACoveringCount) {
  REQUIRE_PROGRAM("python3");
  const std::string script = testsupport::MakeTempDir("py") + "/clients.py";
  // Guids are built from thread and round, such as c7-4, so no two packets clash. The empty
  // ProxyHandler keeps proxy settings of the environment out of the way. Each thread notes its USN
  // and the updateCount of the same reply, and an exception ends up in errors instead of being
  // lost with its thread.
  testsupport::WriteFile(script, R"PY(
import json, sys, threading, urllib.request
base = sys.argv[1]
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
results, errors = [], []
def client(n):
    try:
        for i in range(5):
            packet = {"type": 0, "lastUpdateCount": 0,
                      "createSync": {"notes": [{"guid": "c%d-%d" % (n, i), "title": "t"}]}}
            req = urllib.request.Request(base + "/tbusiness/sync/combineSync", data=json.dumps(packet).encode(),
                                         headers={"openId": "u-1", "token": "tok-1"}, method="POST")
            with opener.open(req, timeout=10) as r:
                reply = json.load(r)
            results.append((reply["data"]["notes"][0]["updateSequenceNum"], reply["data"]["updateCount"]))
    except Exception as e:
        errors.append(repr(e))
threads = [threading.Thread(target=client, args=(n,)) for n in range(8)]
for t in threads: t.start()
for t in threads: t.join(30)
print(json.dumps({"results": results, "errors": errors}))
)PY");
  std::string out;
  // The timeout program ends the script after 60 seconds, so a server that hangs fails the test
  // instead of blocking it.
  ASSERT_EQ(testsupport::RunProgram({"timeout", "60", "python3", script, cloud.BaseUrl()}, &out), 0) << out;
  Json::Value report = J(out);
  EXPECT_TRUE(report["errors"].empty()) << out;
  ASSERT_EQ(report["results"].size(), 40u);
  // 40 distinct values with lowest 1 and highest 40 leave no room for a gap or a repeat.
  std::set<long long> usns;
  for (const auto& r : report["results"]) {
    usns.insert(r[0].asInt64());
    // Another client may commit before the reply is made, so the count can be above the client's
    // own USN, but never below it.
    EXPECT_GE(r[1].asInt64(), r[0].asInt64());
  }
  EXPECT_EQ(usns.size(), 40u);
  EXPECT_EQ(*usns.begin(), 1);
  EXPECT_EQ(*usns.rbegin(), 40);
  EXPECT_EQ(cloud.UpdateCount(kOpenId, kSyncNotes), 40);
  EXPECT_EQ(cloud.RequestsTo("/tbusiness/sync/combineSync").size(), 40u);
}

// Runs the built program as a process of its own: start it with the demo seed, learn its address
// from a file, use its services, stop it with SIGTERM, then read its log.
TEST(StandinCloudProgram, ServesItsSeedLogsMaskedLinesAndEndsOnSigterm) {
  REQUIRE_PROGRAM("curl");
  const std::string dir = testsupport::MakeTempDir("prog");
  const std::string address = dir + "/address";
  const std::string output = dir + "/out.log";
  const std::string program = testsupport::BinDir() + "standin-cloud";
  const std::string seed = testsupport::BinDir() + "standin-cloud-demo-seed.json";
  // The album cloud's spool goes into this test's folder, also if the program is killed.
  pid_t pid = standin::StartProgram({"/usr/bin/env", "TMPDIR=" + dir, program, "--seed", seed, "--address-file", address},
                                    output);
  ASSERT_GT(pid, 0);
  std::string base;
  // Polls up to 500 times, 10 ms apart, so about 5 seconds, until the program has written its
  // address. An empty or absent file means it is not ready yet.
  for (int i = 0; i < 500 && base.empty(); ++i) {
    base = testsupport::ReadFile(address);
    if (base.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  while (!base.empty() && base.back() == '\n') base.pop_back();
  ASSERT_FALSE(base.empty()) << testsupport::ReadFile(output);

  // Signs in as the demo account. base must have lost its trailing newline by now, since paths are
  // appended to it directly.
  auto post = [&](const std::string& path, const std::string& body) {
    return Curl({"-X", "POST", "-H", "openId: demo-open-id", "-H", "token: demo-token", "--data-binary", body}, base + path);
  };
  // Kept in a variable because the log check below needs its length.
  const std::string chunkBody = "{\"type\":0,\"afterUsn\":0,\"maxEntries\":200}";
  Http chunk = post("/tbusiness/sync/getSyncChunk", chunkBody);
  EXPECT_EQ(chunk.json["data"]["notes"].size(), 2u) << chunk.body;
  EXPECT_EQ(chunk.json["data"]["remove"]["notes"].size(), 1u);
  const Json::Value res = chunk.json["data"]["resources"][0];
  // The demo resource points at the address this run was given, so its files can be fetched from
  // the same process.
  EXPECT_EQ(res["domainAddr"].asString(), base + "/fs");
  Http todo = post("/tbusiness/sync/getSyncChunk", "{\"type\":1,\"afterUsn\":0,\"maxEntries\":200}");
  EXPECT_EQ(todo.json["data"]["toDos"].size(), 2u);
  Http tok = post("/tclouddisk/api/suite/pc/meta/getStsToken.do", "{\"tokenType\":2}");
  const std::string token = tok.json["data"]["stsToken"].asString();
  Http pic = Curl({}, base + "/fs/api/file/download.do?stsToken=" + token +
                          "&openid=demo-open-id&metaId=" + res["resourceKey"].asString() + "&asMedia=true");
  EXPECT_EQ(pic.status, 200);
  // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset of 1.
  EXPECT_EQ(pic.body.substr(1, 3), "PNG");

  // The calendar cloud from the same address, with the demo's calendar and event.
  Http calendar = Curl({"-X", "POST", "-H", "openid: demo-open-id", "-H", "token: demo-token", "--data-binary",
                        R"({"cloudMaxVersion":0,"openid":"demo-open-id","token":"demo-token"})"},
                       base + "/tcalendar/suite/pc/calendar/pullmapping");
  ASSERT_EQ(calendar.json["code"].asInt(), 0) << calendar.body;
  EXPECT_EQ(calendar.json["data"]["cloudMaxVersion"].asString(), "2");
  EXPECT_EQ(calendar.json["data"]["dataList"]["addList"].size(), 2u);

  // Signal 0 errors aside, a return of 0 says that the process was still there to receive the
  // signal.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  int status = -1;
  pid_t done = 0;
  // With WNOHANG waitpid returns 0 while the program still runs, which gives it about 5 seconds to
  // end. Should waitpid fail, done is -1 and status keeps its -1, which does not read as a normal
  // exit on Linux.
  for (int i = 0; i < 500 && done == 0; ++i) {
    done = ::waitpid(pid, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // A program that ignores the signal is killed and then waited for, so the failed test leaves
  // neither a running process nor a zombie.
  if (done == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "standin-cloud did not end on SIGTERM";
  }
  // A process killed by the default action of SIGTERM would not count as exited, so this holds
  // only if the program handles the signal and returns 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string log = testsupport::ReadFile(output);
  EXPECT_NE(log.find("listening on " + base), std::string::npos) << log;
  // The log gives the length of the body, not its text: the 40 characters of chunkBody show as
  // body=40B.
  EXPECT_NE(log.find("POST /tbusiness/sync/getSyncChunk openId=demo-open-id body=" + std::to_string(chunkBody.size()) + "B -> 200"), std::string::npos) << log;
  EXPECT_NE(log.find("stsToken=***"), std::string::npos) << log;
  EXPECT_NE(log.find("POST /tcalendar/suite/pc/calendar/pullmapping openid=demo-open-id body="), std::string::npos)
      << log;
  // The mask checked above could stand beside an unmasked copy elsewhere, so the whole log is
  // searched for both the file token and the account token.
  EXPECT_EQ(log.find(token), std::string::npos) << "token in the log";
  EXPECT_EQ(log.find("demo-token"), std::string::npos);
  EXPECT_NE(log.find("standin-cloud stopped"), std::string::npos);

  // Arguments it does not know end it with a usage line.
  std::string usage;
  EXPECT_EQ(testsupport::RunProgram({program, "--bogus"}, &usage), 2);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
