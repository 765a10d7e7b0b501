// The album storage server's downloads: whole and by range, thumbnails with their digest, the
// "code" header fault, a 1 GiB item served with flat memory, and eight clients at once.
#include "tests/outside/cloud/album/AlbumTestClient.h"

#include <fstream>

namespace {
namespace OLMAR_UNITY_ID {

using namespace albumtest;
using standin::cloud::Md5Hex;

// The peak resident size of this process (the server runs in it), in KiB.
long PeakRssKib() {
  // The kernel gives the value as a line like "VmHWM:   51200 kB". The prefix is six characters
  // long, and atol skips the blanks after it and stops at the unit. The result is -1 if there is
  // no such line.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
  return -1;
}

// Fixture for the download tests. Items are seeded by size and seed instead of being uploaded,
// then fetched over HTTP and compared with the file that the cloud keeps for them.
class AlbumStorageTest : public AlbumTest {
 protected:
  void SetUp() override {
    AlbumTest::SetUp();
    REQUIRE_PROGRAM("md5sum");
  }

  // Only the size and a seed are handed over, so no buffer of the item's size is built here, which
  // the 1 GiB test depends on. Different seeds are used to keep the items apart.
  std::string SeedSized(int64_t size, int seed) {
    Json::Value item(Json::objectValue);
    item["fileName"] = "seeded.bin";
    item["size"] = static_cast<Json::Int64>(size);
    item["contentSeed"] = seed;
    std::string error;
    const std::string metaId = album.SeedItem(kUser, item, &error);
    EXPECT_FALSE(metaId.empty()) << error;
    return metaId;
  }
};

TEST_F(AlbumStorageTest, DownloadsWholeAndByRangeMatchMd5sum) {
  const std::string metaId = SeedSized(300000, 1);
  // The stored file is the reference. Its digest comes from the md5sum program, so the comparison
  // does not rest on the project's own MD5 code.
  const std::string file = album.ItemFile(kUser, metaId);
  const std::string whole = testsupport::ReadFile(file);
  const std::string sts = Sts();

  Http all = Download(metaId, sts);
  ASSERT_EQ(all.status, 200);
  // Status 200 alone proves nothing, since refusals carry it too; an empty code header is what
  // marks a real download.
  EXPECT_EQ(all.Header("code"), "");
  const std::string dir = testsupport::MakeTempDir("dl");
  testsupport::WriteFile(dir + "/all", all.body);
  EXPECT_EQ(Md5sum(dir + "/all"), Md5sum(file));
  EXPECT_EQ(all.Header("x-yun-md5"), Md5sum(file));
  EXPECT_EQ(album.Item(kUser, metaId)["storage"]["singleFilePartCheckSum"].asString(), Md5sum(file));

  // As the client fetches large files: ranges appended to one file.
  std::string joined;
  for (long start = 0; start < 300000; start += 131072) {
    // Range ends are inclusive, hence the minus one. The three requests are 0-131071,
    // 131072-262143 and 262144-299999, the last one cut to 37856 bytes by the min.
    const long end = std::min<long>(start + 131072, 300000) - 1;
    Http part = Download(metaId, sts, {"Range: bytes=" + std::to_string(start) + "-" + std::to_string(end)});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.Header("Content-Range"),
              "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/300000");
    joined += part.body;
  }
  testsupport::WriteFile(dir + "/joined", joined);
  EXPECT_EQ(Md5sum(dir + "/joined"), Md5sum(file));
  // A range without a start means the last bytes of the file, here ten.
  EXPECT_EQ(Download(metaId, sts, {"Range: bytes=-10"}).body, whole.substr(whole.size() - 10));
  // Offset 300000 is the first one past the end, as the last byte is 299999. The refusal is a real
  // 416 that names the full size, unlike the refusals below.
  Http beyond = Download(metaId, sts, {"Range: bytes=300000-"});
  EXPECT_EQ(beyond.status, 416);
  EXPECT_EQ(beyond.Header("Content-Range"), "bytes */300000");

  // Refusals: HTTP 200 with the code in a header.
  Http unknown = Download("0123456789abcdef0123456789abcdef", sts);
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.Header("code"), std::to_string(standin::cloud::kCodeNoSuchFile));
  Http badSts = Download(metaId, "nope");
  EXPECT_EQ(badSts.Header("code"), "20006");
  // The code is in the JSON body as well as in the header, so a client may read either.
  EXPECT_EQ(badSts.json["code"].asInt(), 20006);
}

TEST_F(AlbumStorageTest, ThumbnailsCarryTheirMd5AndTheStsTokenInTheQuery) {
  const std::string metaId = SeedSized(1000, 2);
  const std::string sts = Sts();
  // The token is put into the query as it is, with no encoding, and the request below sends no
  // headers at all, so the query is the only place the server can find it.
  const std::string url = base + kStore + "thumb/" + metaId + "/w640h480?stsToken=" + sts + "&mode=0";
  Http thumb = cloudtest::Curl({}, url);
  ASSERT_EQ(thumb.status, 200);
  EXPECT_FALSE(thumb.body.empty());
  EXPECT_EQ(thumb.Header("x-yun-md5"), Md5Hex(thumb.body));
  EXPECT_EQ(thumb.Header("code"), "");
  // The token encoded as a careful client sends it is taken too.
  std::string encoded;
  // Just the three characters that base64 adds to letters and digits are replaced; a token
  // "a+b/c=" becomes "a%2Bb%2Fc%3D".
  for (char c : sts) encoded += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
  EXPECT_EQ(cloudtest::Curl({}, base + kStore + "thumb/" + metaId + "/w640h480?stsToken=" + encoded + "&mode=0").body,
            thumb.body);
  // Another size has to give other bytes, which shows that the size in the path is really used.
  EXPECT_NE(cloudtest::Curl({}, base + kStore + "thumb/" + metaId + "/w320h240?stsToken=" + sts + "&mode=0").body,
            thumb.body);

  standin::cloud::CloudFault upper;
  upper.upperDigests = true;
  // The path given ends at "thumb/", before the item id, so the fault meets whichever thumbnail is
  // asked for next.
  album.SetFault(std::string(kStore) + "thumb/", upper, 1);
  EXPECT_EQ(cloudtest::Curl({}, url).Header("x-yun-md5"), standin::cloud::Upper(Md5Hex(thumb.body)));

  // The same URL that worked above is refused now, so the expiry alone makes the difference.
  album.ExpireStsTokens();
  Http expired = cloudtest::Curl({}, url);
  EXPECT_EQ(expired.status, 200);
  EXPECT_EQ(expired.Header("code"), "20006");
  // A fresh token is needed here: with the expired one the answer would be 20006 and the bad size
  // name would go untested.
  EXPECT_EQ(cloudtest::Curl({}, base + kStore + "thumb/" + metaId + "/big?stsToken=" + Sts()).Header("code"),
            std::to_string(standin::cloud::kCodeBadRequest));
}

TEST_F(AlbumStorageTest, CodeHeaderFaultHitsTheNthStorageRequest) {
  const std::string metaId = SeedSized(5000, 3);
  const std::string sts = Sts();
  standin::cloud::CloudFault fault;
  fault.codeHeader = "10002";
  // With one request skipped and a count of one, the first range passes, the second is hit and the
  // third passes again.
  fault.skipRequests = 1;  // the second download answers with the header
  album.SetFault(std::string(kStore) + "download.do", fault, 1);
  EXPECT_EQ(Download(metaId, sts, {"Range: bytes=0-999"}).Header("code"), "");
  Http second = Download(metaId, sts, {"Range: bytes=1000-1999"});
  EXPECT_EQ(second.Header("code"), "10002");
  EXPECT_EQ(Download(metaId, sts, {"Range: bytes=2000-2999"}).Header("code"), "");
}

TEST_F(AlbumStorageTest, OneGibItemIsServedWithFlatMemory) {
  REQUIRE_PROGRAM("python3");
  constexpr int64_t kGib = 1024LL * 1024 * 1024;
  // Taken before the seeding, so memory used while the item is made and digested counts as well.
  // The peak does not drop when memory is freed, so a short spike is caught too.
  const long before = PeakRssKib();
  const std::string metaId = SeedSized(kGib, 4);
  // The expected digest is read from the item's record, which avoids loading the file into this
  // process and spoiling the measurement.
  const std::string md5 = album.Item(kUser, metaId)["storage"]["singleFilePartCheckSum"].asString();
  ASSERT_EQ(md5.size(), 32u);
  const std::string sts = Sts();
  // python3 reads the answer in pieces and digests them: nothing of the GiB is kept anywhere.
  const std::string script =
      "import hashlib,sys,urllib.request\n"
      "req=urllib.request.Request(sys.argv[1],headers={'x-yun-ststoken':sys.argv[2],'x-yun-metaid':sys.argv[3],"
      "'x-yun-mode':'0','token':'" + std::string(kUserToken) + "','openId':'" + kUser + "'})\n"
      "h=hashlib.md5();n=0\n"
      "with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(req,timeout=120) as r:\n"
      "  while True:\n"
      "    b=r.read(1<<20)\n"
      "    if not b: break\n"
      "    h.update(b);n+=len(b)\n"
      "print(n,h.hexdigest())\n";
  std::string out;
  // After -c the script sees the URL, the token and the item id as sys.argv[1] to [3]. The outer
  // limit of 180 seconds is longer than the 120 second timeout of the request, so python3 can
  // report its own error first.
  ASSERT_EQ(testsupport::RunProgram({"timeout", "180", "python3", "-c", script, base + kStore + "download.do", sts,
                                     metaId},
                                    &out),
            0)
      << out;
  // Byte count and digest are compared in one line: "1073741824", a blank, the digest and the
  // newline that print adds.
  EXPECT_EQ(out, std::to_string(kGib) + " " + md5 + "\n");
  const long grown = PeakRssKib() - before;
  // The limit is 64 MiB, a sixteenth of the item, so holding the whole content in memory even once
  // would fail. The reader is a process of its own and does not count.
  EXPECT_LT(grown, 64 * 1024) << "peak memory grew by " << grown << " KiB";
}

TEST_F(AlbumStorageTest, EightClientsOfTheirOwnAccountsAtOnceStayApart) {
  REQUIRE_PROGRAM("python3");
  constexpr int kClients = 8;
  // The names c0 to c7 and the tokens t0 to t7 have to match the "c%d" and "t%d" that the script
  // builds for its threads.
  for (int i = 0; i < kClients; ++i) album.AddAccount("c" + std::to_string(i), "t" + std::to_string(i));
  // One python3 process with eight threads: each uploads, lists and downloads in its own account.
  const std::string script = testsupport::MakeTempDir("py") + "/clients.py";
  // Client n sends 2000 + n copies of the byte 97 + n, from 2000 times "a" to 2007 times "h", so
  // mixed-up content would show. A client is good only if its upload is accepted, its feed lists
  // exactly its own item at version 1, and the download returns the same bytes. Exceptions are
  // collected, as one raised in a thread would not change the exit code.
  testsupport::WriteFile(script, R"PY(
import hashlib, json, sys, threading, urllib.request
base = sys.argv[1]
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
results, errors = {}, []
def call(n, path, body=None, method="POST", headers=None, data=None):
    h = {"openId": "c%d" % n, "token": "t%d" % n}
    h.update(headers or {})
    if body is not None:
        data = json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data if data is not None else b"", headers=h, method=method)
    with opener.open(req, timeout=30) as r:
        return r.read()
def client(n):
    try:
        content = bytes([97 + n]) * (2000 + n)
        md5 = hashlib.md5(content).hexdigest()
        pre = json.loads(call(n, "/talbum/api/suite/pc/meta/preUpload.do",
                              {"fileName": "f.jpg", "fileSize": len(content), "checkSum": md5}))
        meta = pre["data"]["metaId"]
        sts = json.loads(call(n, "/talbum/api/suite/pc/meta/getStsToken.do"))["data"]["stsToken"]
        up = json.loads(call(n, "/astore/api/file/upload.do", method="PUT", data=content,
                             headers={"x-yun-ststoken": sts, "x-yun-metaid": meta, "x-yun-checksum": md5,
                                      "x-yum-checksum-version": "1"}))
        feed = json.loads(call(n, "/talbum/api/suite/pc/meta/changes.do",
                               {"version": 0, "length": 100, "forceContainRemoved": "true"}))
        got = call(n, "/astore/api/file/download.do", method="GET",
                   headers={"x-yun-ststoken": sts, "x-yun-metaid": meta})
        listed = [(m["metaId"], m["version"]) for m in feed["data"]["metaList"]]
        results[n] = up["code"] == 0 and listed == [(meta, 1)] and got == content
    except Exception as e:
        errors.append(repr(e))
threads = [threading.Thread(target=client, args=(n,)) for n in range(8)]
for t in threads: t.start()
for t in threads: t.join(60)
print(json.dumps({"good": sum(1 for v in results.values() if v), "errors": errors}))
)PY");
  std::string out;
  ASSERT_EQ(testsupport::RunProgram({"timeout", "90", "python3", script, base}, &out), 0) << out;
  Json::Value report;
  ASSERT_TRUE(standin::cloud::ParseJson(out, report)) << out;
  // A thread that hangs leaves neither a result nor an error, so the count of good clients is what
  // reveals it.
  EXPECT_EQ(report["good"].asInt(), kClients) << out;
  EXPECT_TRUE(report["errors"].empty()) << out;
  // The fixture's own account took no part and must stay empty; each of the eight holds just the
  // item it uploaded.
  EXPECT_TRUE(album.ItemIds(kUser).empty());
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(album.ItemIds("c" + std::to_string(i)).size(), 1u);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
