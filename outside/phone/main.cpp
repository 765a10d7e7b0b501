// standin-phone [--port N] [--seed FILE] [--address-file FILE] [--quiet 1]
//   serves the stand-in phone's album over HTTP;
// standin-phone --share SEED [--port N] [--address-file FILE] [--quiet 1]
//   serves the phone's share files over TLS (ShareSeed.h) under a self-signed certificate, and
//   the share session at wss://127.0.0.1:<port>/websocket (ShareSession.h).
// Either runs on 127.0.0.1 until SIGTERM or SIGINT; one line per request. Its spool files and
// certificate go to folders under TMPDIR that it removes when it ends.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "outside/phone/PhoneSeed.h"
#include "outside/phone/ShareFiles.h"
#include "outside/phone/ShareSeed.h"
#include "outside/phone/ShareSession.h"
#include "outside/phone/StandinPhone.h"
#include "outside/standin/StandinMain.h"

namespace {

standin::ServedObserver Printer(const standin::StandinProgram::Print& print) {
  return [print](const std::string& path, std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point) {
    print("served " + path);
  };
}

int RunShare(std::vector<char*> args) {
  phonestandin::ShareFiles share;
  phonestandin::ShareSession session(share.Server());
  standin::TlsFiles tls;
  std::string tlsFolder;
  standin::StandinProgram program;
  program.name = "standin-phone";
  program.seedBeforeStart = true;
  program.loadSeed = [&](const Json::Value& seed, std::string* error) {
    phonestandin::SessionScript script;
    if (!phonestandin::LoadShareSeed(seed, share, tls, error) || !phonestandin::LoadSessionSeed(seed, script, error))
      return false;
    session.SetScript(script);
    return true;
  };
  program.start = [&](unsigned short port, const standin::StandinProgram::Print& print) {
    if (tls.certFile.empty()) {
      std::string folder = (std::filesystem::temp_directory_path() / "share-tls-XXXXXX").string();
      if (!::mkdtemp(&folder[0])) return false;
      tlsFolder = folder;
      if (!phonestandin::MakeSelfSignedCertificate(folder, tls)) return false;
    }
    share.Server().OnServed(Printer(print));
    session.OnFrame([print](const std::string& frame) { print("frame " + frame); });
    return share.Start(tls, port);
  };
  program.baseUrl = [&share] { return share.Server().BaseUrl(); };
  program.stop = [&share] { share.Stop(); };
  const int rc = standin::RunStandinProgram(static_cast<int>(args.size()), args.data(), program);
  if (!tlsFolder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(tlsFolder, ignored);
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  // "--share SEED" picks the share server; the rest of the command line is the shared one.
  std::vector<char*> shareArgs{argv[0]};
  static char seedOption[] = "--seed";
  bool shareMode = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--share") {
      shareMode = true;
      shareArgs.push_back(seedOption);
      if (i + 1 < argc) shareArgs.push_back(argv[++i]);
      continue;
    }
    shareArgs.push_back(argv[i]);
  }
  if (shareMode) return RunShare(shareArgs);

  phonestandin::StandinPhone phone;
  standin::StandinProgram program;
  program.name = "standin-phone";
  // The album is complete before the first request can arrive.
  program.seedBeforeStart = true;
  program.loadSeed = [&phone](const Json::Value& seed, std::string* error) {
    return phonestandin::LoadPhoneSeed(seed, phone, error);
  };
  program.start = [&phone](unsigned short port, const standin::StandinProgram::Print& print) {
    phone.Server().OnServed(Printer(print));
    return phone.Start(port);
  };
  program.baseUrl = [&phone] { return phone.Server().BaseUrl(); };
  program.stop = [&phone] { phone.Stop(); };
  return standin::RunStandinProgram(argc, argv, program);
}
