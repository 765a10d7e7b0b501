// The album client in a host copy that lacks one of its modules, and in a host whose transfer
// module gives up after 1 s: this binary runs a copy of itself from such a folder and reads the
// lines the copy prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"
#include "tests/support/ShortTimeoutCopy.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

using namespace albumtest;
namespace fs = std::filesystem;
namespace paths = standin::cloud::albumpaths;
using standin::cloud::CloudFault;

const char* const kChildVariable = "ALBUM_MODULES_CHILD";
const char* const kTestName = "AlbumHttpModules.MissingModulesAndTimeOutsFailWithoutACrash";

using testsupport::Occurrences;

// In the copy: one client against the parent's stand-in, every operation once.
void RunAsChild(const std::string& childArgs) {
  std::istringstream in(childArgs);
  std::string base;
  std::string metaId;
  std::string md5;
  std::string folder;
  in >> base >> metaId >> md5 >> folder;
  OpenAlbumLog();
  weavehost::RecordingController host;
  AlbumSpace::AlbumHttpReq client;
  client.m_serverUrl = base;
  client.UpdateUserInfo(kToken, kOpenId);
  client.Initialize(&host);
  client.SetServerCode(77);
  std::string token;
  int d = 0;
  int r = 0;
  const bool sts = client.GetStsToken(token, d, r);
  const int code = client.GetServerCode();
  std::string reply;
  const bool changes = client.ChangesReq(0, 100, true, reply, false);
  const int bean = client.SetStsTokenBean(false);
  const bool file = client.DownloadFile(base + "/astore", 0, metaId, 0, folder + "/f", folder + "/f.tmp", md5, 5000);
  const bool thumb = client.DownloadThumb(base + "/astore", metaId, 64, 64, 0, folder + "/t", folder + "/t.tmp");
  std::cout << "result curl=" << client.HasTransferModule() << " crypto=" << client.HasCryptoModule()
            << " sts=" << sts << " code=" << code << " changes=" << changes << " bean=" << bean
            << " file=" << file << " thumb=" << thumb << " notices=" << host.MessageCount() << std::endl;
  // The copy's log lies below its own HOME: counted here.
  if (pSysLog) {
    AlbumLogHas("Failed to load");
    std::cout << "result log curl=" << Occurrences(AlbumLogText(), "Failed to load libcurl plugin:")
              << " crypto=" << Occurrences(AlbumLogText(), "Failed to load cryptor plugin:") << std::endl;
  }
}

TEST(AlbumHttpModules, MissingModulesAndTimeOutsFailWithoutACrash) {
  if (const char* childArgs = std::getenv(kChildVariable)) {
    RunAsChild(childArgs);
    return;
  }
  standin::cloud::AlbumCloud album{testsupport::HomeDir()};
  ASSERT_TRUE(album.Start());
  album.AddAccount(kOpenId, kToken);
  Json::Value item(Json::objectValue);
  item["text"] = "five bytes?";
  const std::string metaId = album.SeedItem(kOpenId, item);
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  const std::string files = testsupport::MakeTempDir("modules");
  const std::string env = std::string(kChildVariable) + "=" + album.BaseUrl() + " " + metaId + " " + md5 + " " + files;
  const std::string self = testsupport::SelfName();

  struct Case {
    const char* name;
    shorttimeout::Modules modules;
    bool slowSts;
    const char* line;
    const char* logLine;
    std::size_t requests;
  };
  shorttimeout::Modules noTransfer;
  noTransfer.transfer = false;
  noTransfer.cipher = shorttimeout::Cipher::Required;
  shorttimeout::Modules noCipher;  // the short time-out forwarder, no crypto module
  const Case cases[] = {
      {"no transfer module", noTransfer, false,
       "curl=0 crypto=0 sts=0 code=77 changes=0 bean=-1 file=0 thumb=0 notices=0", "log curl=1 crypto=0", 0},
      // The slow STS answer times out (code kept); the next fetch works; no digest can be made.
      {"no crypto module, short time-outs", noCipher, true,
       "curl=1 crypto=0 sts=0 code=77 changes=1 bean=0 file=0 thumb=0 notices=0", "log curl=0 crypto=1", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    album.ClearRequests();
    if (c.slowSts) {
      CloudFault slow;
      slow.transport.delayMs = shorttimeout::kSlowAnswerMs;
      album.SetFault(paths::kStsToken, slow, 1);
    }
    const std::string folder = shorttimeout::CopyBeside(self, c.modules);
    std::string out;
    EXPECT_EQ(shorttimeout::RunCopy(folder, self, kTestName, {env}, &out), 0) << out;
    std::vector<std::string> expected = {c.line};
    if (fs::exists(testsupport::BinDir() + shorttimeout::kLogModule)) expected.push_back(c.logLine);
    EXPECT_EQ(shorttimeout::ResultLines(out), expected) << out;
    EXPECT_EQ(album.Requests().size(), c.requests);
  }
  album.Stop();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
