// STS tokens of the cloud-disk client against the stand-in cloud disk: the upload-token cache,
// download tokens, the sync switch, the account the cache belongs to, the meta headers, reply
// failures, a client without a transfer module and the stop hook.
#include <thread>

#include "tests/Plugins/MemoWeave/support/CloudDiskTest.h"

using namespace notetest;

namespace {
namespace OLMAR_UNITY_ID {

class CloudDiskTokens : public CloudDiskTest {};

TEST_F(CloudDiskTokens, OneUploadTokenServesManyCallsAndIsRenewedNearItsEnd) {
  constexpr int64_t kLifetimeMs = 600;
  // Set before the first fetch, so that the first token already has the short lifetime.
  cloud.SetTokenLifetimeMs(kLifetimeMs);
  auto& client = MakeClient();
  std::string first;
  ASSERT_TRUE(client.GetReusableToken(first));
  ASSERT_FALSE(first.empty());
  for (int i = 0; i < 5; ++i) {
    std::string again;
    ASSERT_TRUE(client.GetReusableToken(again));
    EXPECT_EQ(again, first);
  }
  auto sent = cloud.RequestsTo(paths::kStsToken);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].json["tokenType"].asInt(), 1);

  // 100 ms or less of the lifetime left: a new token replaces the cache.
  std::this_thread::sleep_for(std::chrono::milliseconds(kLifetimeMs - 90));
  // The sleep took 600 - 90 = 510 ms, so at most 90 ms remain of the first token, which is inside
  // the 100 ms margin.
  std::string renewed;
  ASSERT_TRUE(client.GetReusableToken(renewed));
  EXPECT_NE(renewed, first);
  EXPECT_EQ(Count(paths::kStsToken), 2u);
  std::string cached;
  // The renewed token has a full lifetime again, so this call is served from the cache and the
  // count stays at 2.
  ASSERT_TRUE(client.GetReusableToken(cached));
  EXPECT_EQ(cached, renewed);
  EXPECT_EQ(Count(paths::kStsToken), 2u);
}

TEST_F(CloudDiskTokens, DownloadTokensAreFetchedEachTimeAndLeaveTheCacheAlone) {
  auto& client = MakeClient();
  std::string upload;
  ASSERT_TRUE(client.GetReusableToken(upload));
  std::string a, b;
  ASSERT_TRUE(client.GetTempToken(a));
  ASSERT_TRUE(client.GetTempToken(b));
  // Two different tokens show that the second call did not reuse the first one's answer.
  EXPECT_NE(a, b);
  EXPECT_NE(a, upload);
  // If a download token had been stored in the upload cache, this call would return it instead of
  // the first token.
  std::string again;
  ASSERT_TRUE(client.GetReusableToken(again));
  EXPECT_EQ(again, upload);
  auto sent = cloud.RequestsTo(paths::kStsToken);
  // One upload and two download requests; the last reuse sent nothing. Index 0 is the upload
  // token, so the download requests are at 1 and 2.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].json["tokenType"].asInt(), 2);
  EXPECT_EQ(sent[2].json["tokenType"].asInt(), 2);
}

TEST_F(CloudDiskTokens, SyncOffSendsNothingButAGoodCachedTokenIsStillHandedOut) {
  auto& client = MakeClient();
  std::string cached;
  ASSERT_TRUE(client.GetReusableToken(cached));
  control->SetControl(NoteControlInfo::SyncOff);
  // Drops the request that filled the cache, so the check for no requests at the end covers just
  // the time after the switch.
  cloud.ClearRequests();

  std::string token = "kept";
  // The refused call overwrites this with 0 although it returns false. A caller must therefore go
  // by the return value, since code 0 alone does not mean a token was received.
  int32_t code = -5;
  EXPECT_FALSE(client.GetStsToken(1, token, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(token, "kept");
  std::string temp = "kept";
  EXPECT_FALSE(client.GetTempToken(temp));
  EXPECT_EQ(temp, "kept");
  std::string reused;
  EXPECT_TRUE(client.GetReusableToken(reused));
  EXPECT_EQ(reused, cached);

  // A client with nothing cached cannot fetch: false and an empty token.
  auto& fresh = MakeClient();
  // Unlike GetStsToken and GetTempToken, which left "kept" in place, a failed GetReusableToken
  // empties the caller's string.
  std::string none = "x";
  EXPECT_FALSE(fresh.GetReusableToken(none));
  EXPECT_EQ(none, "");
  EXPECT_TRUE(cloud.Requests().empty());
}

TEST_F(CloudDiskTokens, SigningInToAnotherAccountDropsTheCachedUploadToken) {
  auto& client = MakeClient();
  std::string first;
  ASSERT_TRUE(client.GetReusableToken(first));
  // The client is not told about the change. It has to notice on the next call that its cached
  // token was fetched for another openId.
  account->SetOpenID(kOtherOpenId);
  account->SetToken(kOtherToken);
  std::string second;
  ASSERT_TRUE(client.GetReusableToken(second));
  EXPECT_NE(second, first);
  auto sent = cloud.RequestsTo(paths::kStsToken);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].Header("openId"), kOtherOpenId);

  // The new account's token works for the new account's upload: the file service checks the owner.
  auto file = LocalFile("owned.pdf", "owned bytes");
  Announce(client, file);
  int64_t version = 0;
  bool reset = false;
  int32_t code = -9;
  // A token still belonging to the first account would be refused here, even if the request for it
  // had carried the new headers.
  EXPECT_TRUE(client.Upload(file, version, reset, code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(cloud.File(file->metaId)["openId"].asString(), kOtherOpenId);
}

TEST_F(CloudDiskTokens, MetaRequestsCarryTheAccountHeadersAndFollowTokenChanges) {
  auto& client = MakeClient();
  std::string token;
  int32_t code = -1;
  ASSERT_TRUE(client.GetStsToken(1, token, code));
  account->SetToken("tok-1b");
  cloud.AddAccount(kOpenId, "tok-1b");
  ASSERT_TRUE(client.GetStsToken(2, token, code));
  auto sent = cloud.RequestsTo(paths::kStsToken);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json;charset=UTF-8");
  EXPECT_EQ(sent[0].Header("openId"), kOpenId);
  EXPECT_EQ(sent[0].Header("token"), kToken);
  EXPECT_EQ(sent[1].Header("token"), "tok-1b");
  // The body is compared as exact text, so the spaces inside the braces and around the colon
  // count; a different JSON writer would fail here.
  EXPECT_EQ(sent[0].body, "{ \"tokenType\" : 1 }");
}

TEST_F(CloudDiskTokens, DeferStsTokenSendsAFormBodyAndTakesTheReturnedToken) {
  auto& client = MakeClient();
  std::string token;
  int32_t code = -1;
  ASSERT_TRUE(client.GetStsToken(1, token, code));
  const std::string original = token;
  // The token goes both ways: its value is sent in the request and then overwritten with the one
  // in the reply.
  ASSERT_TRUE(client.DeferStsToken(token, code));
  EXPECT_EQ(token, original);
  auto sent = cloud.RequestsTo(paths::kDeferStsToken);
  ASSERT_EQ(sent.size(), 1u);
  // The spaces around the equals sign and the one at the end are part of what the client sends.
  EXPECT_EQ(sent[0].body, "stsToken = " + original + " ");
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/x-www-form-urlencoded;charset=UTF-8");

  CloudFault other;
  other.replaceEnvelope = true;
  other.envelopeData["operation"] = "defer";
  other.envelopeData["userId"] = kOpenId;
  other.envelopeData["token"] = "replacement";
  other.envelopeData["expireTime"] = 1;
  other.envelopeData["duration"] = 1;
  other.envelopeData["remaining"] = 1;
  cloud.SetFault(paths::kDeferStsToken, other, 1);
  ASSERT_TRUE(client.DeferStsToken(token, code));
  EXPECT_EQ(token, "replacement");

  control->SetControl(NoteControlInfo::SyncOff);
  // With sync off this call leaves the code untouched, whereas GetStsToken sets it to 0 in the
  // same situation.
  code = 77;
  EXPECT_FALSE(client.DeferStsToken(token, code));
  EXPECT_EQ(code, 77);
}

// Each failure leaves the caller's token and the cache as they were.
TEST_F(CloudDiskTokens, UnusableRepliesFailWithTheirCodesAndKeepTheCache) {
  // The code is the service's own when the reply carries a usable one, the HTTP status for an
  // error status, and -1 when the reply cannot be read as expected. One request in each case means
  // that none of these failures is repeated.
  struct Case {
    const char* name;
    CloudFault fault;
    int32_t code;
    size_t requests;
  };
  std::vector<Case> cases;
  {
    CloudFault f;
    f.replaceEnvelope = true;
    f.envelopeCode = 401;
    f.envelopeMsg = "expired";
    cases.push_back({"non-zero code", f, 401, 1});
  }
  {
    CloudFault f;
    // A reply lacking a single member is refused as a whole, even though the token itself is still
    // in it.
    f.removeMember = "data.stsRemaining";
    cases.push_back({"member missing", f, -1, 1});
  }
  {
    CloudFault f;
    f.removeMember = "data";
    cases.push_back({"no data", f, -1, 1});
  }
  {
    CloudFault f;
    f.codeAsText = true;
    cases.push_back({"code as text", f, -1, 1});
  }
  {
    CloudFault f;
    f.transport.malformedBody = true;
    cases.push_back({"not JSON", f, -1, 1});
  }
  {
    CloudFault f;
    f.transport.status = 500;
    cases.push_back({"error status is not repeated", f, 500, 1});
  }
  auto& client = MakeClient();
  std::string cached;
  // The cache is filled before any fault is set, so there is a good token that the failures could
  // damage.
  ASSERT_TRUE(client.GetReusableToken(cached));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.ClearRequests();
    cloud.SetFault(paths::kStsToken, c.fault, 1);
    std::string token = "mine";
    int32_t code = 0;
    EXPECT_FALSE(client.GetStsToken(1, token, code));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(token, "mine");
    EXPECT_EQ(Count(paths::kStsToken), c.requests);
    std::string still;
    // The fault is used up by now. Had the failure dropped the cache, this call would fetch a
    // fresh token and the comparison would fail.
    EXPECT_TRUE(client.GetReusableToken(still));
    EXPECT_EQ(still, cached);
  }
}

TEST_F(CloudDiskTokens, AClientWithoutATransferModuleFailsEveryRequestWithMinusOne) {
  CloudDiskClientModule client(account.get());  // never initialised: no transfer module
  EXPECT_EQ(client.GetCurl(), nullptr);
  std::string token;
  int32_t code = 0;
  EXPECT_FALSE(client.GetStsToken(1, token, code));
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(client.GetReusableToken(token));
  auto file = LocalFile("a.pdf", "abc");
  // The fields are filled in so that the calls below have a file to work with and fail for want of
  // the transfer module. The code goes back to 0 before each of them, so every -1 is newly
  // written.
  file->metaId = "m";
  file->uploadUrl = cloud.FileServiceUrl();
  file->thumbWidth = file->thumbHeight = 1;
  CloudDiskFileInfo info;
  code = 0;
  EXPECT_FALSE(client.PreUpload(file, info, code));
  EXPECT_EQ(code, -1);
  code = 0;
  int64_t version = 0;
  bool reset = false;
  EXPECT_FALSE(client.Upload(file, version, reset, code));
  EXPECT_EQ(code, -1);
  code = 0;
  EXPECT_FALSE(client.Download(file, code));
  EXPECT_EQ(code, -1);
  code = 0;
  EXPECT_FALSE(client.GetThumb(file, code));
  EXPECT_EQ(code, -1);
  EXPECT_FALSE(client.GetFileInfo(file));
  // The stop flag is not kept without a transfer module: setting it has no effect and does not
  // crash.
  client.StopDownload(true);
  EXPECT_FALSE(client.IsStopDownload());
  EXPECT_TRUE(cloud.Requests().empty());
}

TEST_F(CloudDiskTokens, TheStopHookReachesOnlyRegisteredLiveClients) {
  auto& registered = MakeClient(true);
  auto& plain = MakeClient(false);
  // Taken after both clients exist, as a baseline; the checks below look at the difference and not
  // at an absolute count.
  const size_t before = control->GetStopCurlEvent().Size();
  {
    // Init(true) adds the client to the stop event and its destructor must take it out again.
    // Otherwise the next SetControl would call into a destroyed object.
    CloudDiskClientModule gone(account.get());
    ASSERT_TRUE(gone.Init(true));
    EXPECT_EQ(control->GetStopCurlEvent().Size(), before + 1);
  }
  EXPECT_EQ(control->GetStopCurlEvent().Size(), before);
  // Even a direct call of the hook does nothing on a client that was initialised without
  // registration.
  plain.StopCurl(NoteControlInfo::Quit);
  EXPECT_FALSE(plain.IsStopDownload());

  control->SetControl(NoteControlInfo::SyncOff);
  EXPECT_TRUE(registered.IsStopDownload());
  EXPECT_FALSE(plain.IsStopDownload());
  // The flag holds after sync is back on, until the owner clears it.
  control->SetControl(NoteControlInfo::SyncOn);
  std::string token;
  int32_t code = 0;
  // Sync is on again, so the 42 comes from the flag that is still set and not from the sync
  // switch.
  EXPECT_FALSE(registered.GetStsToken(2, token, code));
  EXPECT_EQ(code, 42);
  registered.StopDownload(false);
  EXPECT_TRUE(registered.GetStsToken(2, token, code));
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
