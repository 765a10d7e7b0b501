// Album requests of the album cloud client against the stand-in album cloud: the bodies each
// request sends, how each form of reading "data" takes each kind of reply, the album change page
// and its traced repeat, and the token of a new login.
#include <gtest/gtest.h>

#include <functional>

#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace albumtest;
namespace paths = standin::cloud::albumpaths;
using AlbumSpace::stDeleteFolderReq;
using standin::cloud::CloudFault;

// Builds a reply with the given code and data and a fixed message. Passing a null value gives a
// reply whose "data" is null, which is not the same case as a reply lacking the member; NoData
// makes that one.
CloudFault Envelope(int code, const Json::Value& data) {
  CloudFault f;
  f.replaceEnvelope = true;
  f.envelopeCode = code;
  f.envelopeMsg = "scripted";
  f.envelopeData = data;
  return f;
}

// Starts from a successful reply and takes the member out, so that a failure can only come from
// the missing "data" and not from the code.
CloudFault NoData() {
  CloudFault f = Envelope(0, Json::Value());
  f.removeMember = "data";
  return f;
}

// Gives an object with a single member. Strings and numbers convert to Json::Value at the call, so
// Object("index", 4) is {"index":4}.
Json::Value Object(const char* key, const Json::Value& value) {
  Json::Value o(Json::objectValue);
  o[key] = value;
  return o;
}

// Sorts the requests by how they treat "data": taken whole as a text, read field by field, or not
// required at all. Each request is wrapped as an Op that reports through one string, so RunReplies
// can run the same table of replies over requests with quite different signatures.
class AlbumFolders : public AlbumClientTest {
 public:
  // One request whose out value, when written, is put into out as text.
  struct Op {
    const char* name;
    // Must be the path that run really sends to, as the fault is set on this path; otherwise the
    // request would get an ordinary reply.
    const char* path;
    // Returns the client's own result. It leaves out alone when the client wrote nothing, which is
    // how "kept" comes to mean untouched.
    std::function<bool(std::string& out)> run;
  };

  // These requests get the caller's string itself, so whatever the client writes is seen directly.
  // The lambdas hold this, so the list must not outlive the fixture.
  std::vector<Op> TextDataOps() {
    return {
        {"RenameFolderReq", paths::kRenameFolder,
         [this](std::string& out) { return client->RenameFolderReq("F1", "n", "/p", 1, out, 2); }},
        {"RemoveFolderReq", paths::kRemoveFolders,
         [this](std::string& out) { return client->RemoveFolderReq({{"F1", 2}}, out); }},
        {"MetaMoveReq", paths::kMoveMetas,
         [this](std::string& out) {
           AlbumSpace::stMetaMoveReq r;
           r.destFolderId = "F1";
           r.sourceMetaIdList.push_back({"m1", 1, 0});
           return client->MetaMoveReq(r, out);
         }},
        {"RemoveMetaReq", paths::kRemoveMetas,
         [this](std::string& out) {
           AlbumSpace::stMetaDeleteReq r;
           r.metaIds.push_back({"m1", 1, 0});
           return client->RemoveMetaReq(r, out);
         }},
        {"RestoreMetaReq", paths::kRestoreMetas,
         [this](std::string& out) {
           AlbumSpace::stMetaRestoreReq r;
           r.metaIds.push_back({"m1", 1, 0});
           return client->RestoreMetaReq(r, out);
         }},
    };
  }
  // The results here are numbers, so each starts from a marker and is turned into text only if it
  // changed. With "data" {} GetIndex turns 55 into 0 and out becomes "0"; after a refused reply
  // the 55 stands and out stays "kept". No reply in the tables may therefore carry a real 55.
  std::vector<Op> FieldDataOps() {
    return {
        {"GetIndex", paths::kGetIndex,
         [this](std::string& out) {
           long long index = 55;
           const bool ok = client->GetIndex(index);
           if (index != 55) out = std::to_string(index);
           return ok;
         }},
        {"GetCfgReq", paths::kGetCfg,
         [this](std::string& out) {
           long long time = 55;
           int cycle = 55;
           const bool ok = client->GetCfgReq(time, cycle);
           // Both values go into the text when either changed. A half-written pair would read
           // "0/55", which matches no expected text, so it shows up as a failure.
           if (time != 55 || cycle != 55) out = std::to_string(time) + "/" + std::to_string(cycle);
           return ok;
         }},
        {"ProgressReq", paths::kProgress,
         [this](std::string& out) {
           // Starts true because a missing "finish" reads as false; from a false start the write
           // could not be seen.
           bool finish = true;
           long long wait = 55;
           std::vector<AlbumSpace::stMetaDataItem> items;
           const bool ok = client->ProgressReq("t1", finish, wait, items);
           // Items count as a write too: a failed call that appended some would give "1/55"
           // instead of "kept".
           if (!finish || wait != 55 || !items.empty()) out = std::to_string(finish) + "/" + std::to_string(wait);
           return ok;
         }},
    };
  }
  // NoDataCheckReplies picks these by position: the create must stay first and the two sync forms
  // after it.
  std::vector<Op> NoCheckOps() {
    return {
        {"CreateFolderReq", paths::kCreateFolder,
         [this](std::string& out) { return client->CreateFolderReq("n", "/p", 1, 3, "d", out, false, -1); }},
        {"SyncRenameFolderReq", paths::kSyncRenameFolder,
         [this](std::string& out) {
           // The sync forms have no out value, so success itself is written as "ok" to fit the
           // shared comparison.
           const bool ok = client->SyncRenameFolderReq("F1", "n", "/p", 1, 2);
           if (ok) out = "ok";
           return ok;
         }},
        {"SyncRemoveFoldersReq", paths::kSyncRemoveFolder,
         [this](std::string& out) {
           const bool ok = client->SyncRemoveFoldersReq({"F1", 2});
           if (ok) out = "ok";
           return ok;
         }},
    };
  }

  // One scripted reply and what must hold after it. The same row serves several requests, so out
  // is given in the text form that the Ops produce.
  struct ReplyCase {
    const char* name;
    CloudFault fault;
    bool ok;
    const char* out;  // "kept" when the out value was not written
    int code;         // the last server code afterwards (77 before)
  };
  // Runs each request against each reply. The server code is set to 77 first, so a 77 afterwards
  // proves that the reply's code was not recorded: an HTTP 500 leaves 77, while an array root
  // turns it into 0.
  void RunReplies(const std::vector<Op>& ops, const std::vector<ReplyCase>& cases) {
    for (const auto& op : ops) {
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(op.name) + ": " + c.name);
        // Needed before every run, since otherwise the code left by the case before could pass for
        // this one's.
        client->SetServerCode(77);
        album.SetFault(op.path, c.fault, 1);
        std::string out = "kept";
        EXPECT_EQ(op.run(out), c.ok);
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(client->GetServerCode(), c.code);
        // Drops a fault that the request did not use up, so that it cannot hit the next case.
        album.ClearFaults();
      }
    }
  }
};

// Faults every form takes alike: false, out values kept.
std::vector<AlbumFolders::ReplyCase> CommonFailures() {
  // The body is a good one with code 0 and a task id; only the status is wrong. This shows that
  // the status is judged before the body is used.
  CloudFault http500 = Envelope(0, Json::Value("t9"));
  http500.transport.status = 500;
  CloudFault malformed;
  malformed.transport.malformedBody = true;
  // With an array at the root no code can be found and it reads as 0, so the 77 is replaced
  // although the request fails. The sync forms, which accept a missing "data", fail on it as well.
  CloudFault array = Envelope(0, Object("index", 4));
  array.nonObjectRoot = true;
  return {
      {"HTTP 500 with JSON", http500, false, "kept", 77},
      {"malformed JSON", malformed, false, "kept", 77},
      {"an array root", array, false, "kept", 0},
      {"code 10002", Envelope(10002, Json::Value("t9")), false, "kept", 10002},
  };
}

TEST_F(AlbumFolders, BodiesOnTheWire) {
  // Bodies are compared as JSON values, so the order of the members does not matter, but a missing
  // or an additional member does.
  REQUIRE_PROGRAM("jq");
  std::string out;
  struct Case {
    const char* name;
    std::function<void()> send;
    const char* path;
    const char* filter;  // jq on the body; "" for an empty body
  };
  // Index -1 leaves "index" out of the create, while 0 is a real index and is sent. The value
  // 9000000000 does not fit 32 bits and shows that bucket ids and versions go out whole and as
  // numbers. Removing no album still sends a request, with an empty body instead of an empty list.
  const Case cases[] = {
      {"create without index", [&] { client->CreateFolderReq("Trip", "/pics/trip", 7, 3, "trip", out, false, -1); },
       paths::kCreateFolder,
       R"(. == {"folderName":"Trip","clientPath":"/pics/trip","clientBucketId":7,"clientPathMode":3,"clientBucketDisplayName":"trip","changeAccount":false})"},
      {"create with index 0", [&] { client->CreateFolderReq("相册", "/p", 9000000000LL, 0, "", out, true, 0); },
       paths::kCreateFolder,
       R"(. == {"folderName":"相册","clientPath":"/p","clientBucketId":9000000000,"clientPathMode":0,"clientBucketDisplayName":"","changeAccount":true,"index":0})"},
      {"rename as a job", [&] { client->RenameFolderReq("F1", "New", "/n", 5, out, 12); }, paths::kRenameFolder,
       R"(. == {"folderId":"F1","folderName":"New","clientPath":"/n","clientBucketId":5,"version":12})"},
      {"rename at once", [&] { client->SyncRenameFolderReq("F1", "New", "/n", 5, 12); }, paths::kSyncRenameFolder,
       R"(. == {"folderId":"F1","folderName":"New","clientPath":"/n","clientBucketId":5,"version":12})"},
      {"remove as a job", [&] { client->RemoveFolderReq({{"F1", 3}, {"F2", 9000000000LL}}, out); },
       paths::kRemoveFolders, R"(. == {"folderIds":[{"folderId":"F1","version":3},{"folderId":"F2","version":9000000000}]})"},
      {"remove as a job, no album", [&] { client->RemoveFolderReq({}, out); }, paths::kRemoveFolders, ""},
      {"remove at once", [&] { client->SyncRemoveFoldersReq({"F1", 3}); }, paths::kSyncRemoveFolder,
       R"(. == {"folderId":"F1","version":3})"},
      {"album change page", [&] { client->FolderChangesReq(5, 100, out, false); }, paths::kFolderChanges,
       R"(. == {"version":5,"length":100})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases share a path, so without this the count of one below would include earlier
    // requests.
    album.ClearRequests();
    c.send();
    auto sent = album.RequestsTo(c.path);
    // Stops the test here, because the next lines read the first element.
    ASSERT_EQ(sent.size(), 1u);
    // An empty body holds no JSON for jq to judge, so it is compared as plain text.
    if (*c.filter)
      EXPECT_TRUE(Jq(sent[0].body, c.filter)) << sent[0].body;
    else
      EXPECT_EQ(sent[0].body, "");
  }
}

TEST_F(AlbumFolders, DataAsTextReplies) {
  // Only a missing "data" fails in this group. A number or an object there still gives true but
  // empties the out value, so true alone does not prove that a task id came back. A code sent as
  // text reads as 0, so "10002" counts as success and "t9" is handed out.
  std::vector<ReplyCase> cases = {
      {"the task id", Envelope(0, Json::Value("t9")), true, "t9", 0},
      {"code as text reads 0", [] {
         CloudFault f = Envelope(10002, Json::Value("t9"));
         f.codeAsText = true;
         return f;
       }(), true, "t9", 0},
      {"no data", NoData(), false, "kept", 0},
      {"data a number", Envelope(0, Json::Value(5)), true, "", 0},
      {"data an object", Envelope(0, Object("taskId", "t9")), true, "", 0},
  };
  for (const auto& c : CommonFailures()) cases.push_back(c);
  RunReplies(TextDataOps(), cases);
  EXPECT_TRUE(AlbumLogHas(" data is empty "));
  // The codes used here, 0, 10002 and 77, are not token refusals, so no notice may have been sent.
  EXPECT_EQ(TokenExpires(), 0);
}

TEST_F(AlbumFolders, DataFieldReplies) {
  Json::Value fields(Json::objectValue);
  fields["index"] = 4;
  // The cast names jsoncpp's own 64-bit type; where that is not long long, the plain literal would
  // fit several constructors equally well.
  fields["serverTime"] = static_cast<Json::Int64>(1767225600000LL);
  fields["cleanCycle"] = 30;
  fields["finish"] = false;
  fields["suggestWaitMill"] = 500;
  Json::Value texts(Json::objectValue);
  // The same numbers as texts. They must read as 0 without failing the reply; if texts were
  // parsed, GetIndex would give "4" instead of "0".
  for (const char* key : {"index", "serverTime", "cleanCycle", "suggestWaitMill"}) texts[key] = "4";
  std::vector<ReplyCase> cases = {
      {"data {}", Envelope(0, Json::Value(Json::objectValue)), true, "0", 0},
      {"fields as texts read 0", Envelope(0, texts), true, "0", 0},
      {"no data", NoData(), false, "kept", 0},
      {"data a text", Envelope(0, Json::Value("x")), false, "kept", 0},
      {"data null", Envelope(0, Json::Value()), false, "kept", 0},
  };
  for (const auto& c : CommonFailures()) cases.push_back(c);
  // What each request makes of its fields: the index, time/cycle, finish/wait.
  std::vector<Op> ops = FieldDataOps();
  // In the order of FieldDataOps, one entry for each request. A change of order there needs the
  // same change here.
  const char* const zero[] = {"0", "0/0", "0/0"};
  for (std::size_t i = 0; i < ops.size(); ++i) {
    std::vector<ReplyCase> own = cases;
    // Only the first two rows succeed and so depend on the request; they must stay at the front of
    // cases. The rows that fail expect "kept" for all three requests.
    own[0].out = own[1].out = zero[i];
    RunReplies({ops[i]}, own);
  }
  client->SetServerCode(0);
  // The rows above succeed only with zeros, which would also pass if no field were ever read. Here
  // a real 4 must arrive, and the other members must not disturb it.
  album.SetFault(paths::kGetIndex, Envelope(0, fields), 1);
  long long index = -1;
  ASSERT_TRUE(client->GetIndex(index));
  EXPECT_EQ(index, 4);
  EXPECT_TRUE(AlbumLogHas(" no data["));
}

TEST_F(AlbumFolders, NoDataCheckReplies) {
  // Unlike the other two groups, a missing "data" is a success here. The rows start as a mix: "ok"
  // fits the sync forms and the failing text row fits the create, and each side is adjusted below.
  std::vector<ReplyCase> cases = {
      {"no data", NoData(), true, "ok", 0},
      {"data without folderId", Envelope(0, Object("other", 1)), true, "ok", 0},
      {"data a text", Envelope(0, Json::Value("x")), false, "kept", 0},
  };
  for (const auto& c : CommonFailures()) cases.push_back(c);
  std::vector<Op> ops = NoCheckOps();
  // The create writes the empty folderId where the others only succeed.
  std::vector<ReplyCase> create = cases;
  // Changed in a copy taken before the sync edits, so the create still expects a text in "data" to
  // fail. Its out value becomes empty, so true does not prove that an id was given.
  create[0].out = create[1].out = "";
  RunReplies({ops[0]}, create);
  // The sync forms read nothing of "data", so a text there is no fault.
  cases[2].ok = true;
  cases[2].out = "ok";
  RunReplies({ops[1], ops[2]}, cases);

  // On the stand-in: a created album is there, renamed and removed at once.
  std::string folderId = "old";
  ASSERT_TRUE(client->CreateFolderReq("Trip", "/trip", 1, 3, "trip", folderId, false, 6));
  ASSERT_NE(folderId, "old");
  EXPECT_EQ(album.Album(kOpenId, folderId)["folderName"].asString(), "Trip");
  EXPECT_EQ(album.Index(kOpenId), 6);
  long long version = std::stoll(album.Album(kOpenId, folderId)["version"].asString());
  ASSERT_TRUE(client->SyncRenameFolderReq(folderId, "Reise", "/reise", 1, version));
  EXPECT_EQ(album.Album(kOpenId, folderId)["folderName"].asString(), "Reise");
  version = std::stoll(album.Album(kOpenId, folderId)["version"].asString());
  ASSERT_TRUE(client->SyncRemoveFoldersReq({folderId, version}));
  // A removed album keeps its record and is only marked by its status.
  EXPECT_EQ(album.Album(kOpenId, folderId)["status"].asInt(), 1);
  EXPECT_TRUE(AlbumLogHas(" delete[req] FolderId[" + folderId + "] Version[" + std::to_string(version) + "] ok"));
}

TEST_F(AlbumFolders, TokenRefusalsAndTheTokenCheck) {
  EXPECT_TRUE(client->CheckNetandRetCode()) << "a fresh client";
  const std::string faild = " SyncCorrespond_run login token faild";
  // Joins all three groups: 5 + 3 + 3 requests with two codes each, so 22 notices by the end of
  // the loop.
  std::vector<Op> ops = TextDataOps();
  for (const auto& op : FieldDataOps()) ops.push_back(op);
  for (const auto& op : NoCheckOps()) ops.push_back(op);
  int notices = 0;
  for (const auto& op : ops) {
    for (int code : {401, 20005}) {
      SCOPED_TRACE(std::string(op.name) + " " + std::to_string(code));
      // The refusal carries usable data, so an untouched out value shows that the code alone stops
      // the reading.
      album.SetFault(op.path, Envelope(code, Json::Value("t9")), 1);
      std::string out = "kept";
      EXPECT_FALSE(op.run(out));
      EXPECT_EQ(out, "kept");
      // Exactly one more notice for each refusal, also when the same code came just before from
      // another request.
      EXPECT_EQ(TokenExpires(), ++notices);
      EXPECT_EQ(client->GetServerCode(), code);
    }
  }
  // The check logs once per call while the refusal stands.
  const int before = Occurrences(AlbumLogText(), faild);
  EXPECT_FALSE(client->CheckNetandRetCode());
  EXPECT_FALSE(client->CheckNetandRetCode());
  // Polled for up to 3 s because a record may reach the log text late; left out when there is no
  // log module.
  if (pSysLog) { EXPECT_TRUE(WaitUntil([&] { return Occurrences(AlbumLogText(), faild) == before + 2; }, 3000)); }
  // Another reply's code ends it; so does clearing the user.
  long long index = 0;
  ASSERT_TRUE(client->GetIndex(index));
  EXPECT_TRUE(client->CheckNetandRetCode());
  album.SetFault(paths::kGetCfg, Envelope(401, Json::Value()), 1);
  long long time = 0;
  int cycle = 0;
  EXPECT_FALSE(client->GetCfgReq(time, cycle));
  EXPECT_FALSE(client->CheckNetandRetCode());
  client->CleanUserInfo();
  EXPECT_TRUE(client->CheckNetandRetCode());
  // Only the 401 from GetCfgReq added a notice, making 23. Neither the checks nor clearing the
  // user sends one.
  EXPECT_EQ(TokenExpires(), notices + 1);
}

TEST_F(AlbumFolders, AlbumChangePageIsHandedBackUnread) {
  const std::string folderId = album.SeedAlbum(kOpenId, Object("folderName", "Seeded"));
  ASSERT_FALSE(folderId.empty());
  std::string reply;
  // The reply comes back as raw text, so the test parses it itself to look at the code and the
  // list.
  ASSERT_TRUE(client->FolderChangesReq(0, 100, reply, false));
  const Json::Value page = Parse(reply);
  EXPECT_EQ(page["code"].asInt(), 0);
  ASSERT_EQ(page["data"]["folderList"].size(), 1u) << reply;
  EXPECT_EQ(page["data"]["folderList"][0]["folderId"].asString(), folderId);

  // A refusal is the caller's to record.
  client->SetServerCode(5);
  album.SetFault(paths::kFolderChanges, Envelope(401, Json::Value()), 1);
  // True here only means that a reply arrived; the caller has to look at the code in it.
  ASSERT_TRUE(client->FolderChangesReq(0, 100, reply, false));
  EXPECT_EQ(Parse(reply)["code"].asInt(), 401);
  EXPECT_EQ(client->GetServerCode(), 5);
  EXPECT_EQ(TokenExpires(), 0);

  // A failed first send is repeated once; a second failure ends it.
  CloudFault failing;
  failing.transport.status = 500;
  for (int failures : {1, 2}) {
    SCOPED_TRACE(failures);
    album.ClearRequests();
    // The fault lasts for the given number of requests. With 1, the repeat gets a good reply and
    // the call succeeds; with 2, both sends fail. Two requests are counted either way, so there is
    // no third try.
    album.SetFault(paths::kFolderChanges, failing, failures);
    EXPECT_EQ(client->FolderChangesReq(0, 100, reply, false), failures == 1);
    EXPECT_EQ(album.RequestsTo(paths::kFolderChanges).size(), 2u);
  }
}

TEST_F(AlbumFolders, TheSecondRequestAfterANewLoginCarriesTheNewToken) {
  long long index = 0;
  // Sent before the login changes, so it becomes the first recorded request and shows the old
  // token.
  ASSERT_TRUE(client->GetIndex(index));
  album.AddAccount(kOpenId, "album-login-SECRET-second");
  client->UpdateUserInfo("album-login-SECRET-second", kOpenId);
  ASSERT_TRUE(client->SetIndex(3));
  ASSERT_TRUE(client->GetIndex(index));
  EXPECT_EQ(index, 3);
  // Requests were not cleared in between, so the list holds the one before and the one after the
  // login, in the order sent.
  auto sent = album.RequestsTo(paths::kGetIndex);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Header("token"), kToken);
  EXPECT_EQ(sent[1].Header("token"), "album-login-SECRET-second");
  EXPECT_EQ(album.RequestsTo(paths::kSetIndex).back().Header("token"), "album-login-SECRET-second");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
