// standin-cloud [--port N] [--seed FILE] [--address-file FILE]
// Serves the stand-in cloud on 127.0.0.1 until SIGTERM or SIGINT; one line per request.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include <pthread.h>
#include <unistd.h>

#include "outside/cloud/CloudJson.h"
#include "outside/cloud/StandinCloud.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr long kMaxPort = 65535;

int Usage() {
  std::cerr << "usage: standin-cloud [--port N] [--seed FILE] [--address-file FILE]" << std::endl;
  return kExitUsage;
}

// Written beside its target and renamed, so a reader never sees half an address.
bool WriteAtomically(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

int Run(int argc, char** argv) {
  long port = 0;
  std::string seedFile;
  std::string addressFile;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      port = std::strtol(value.c_str(), &end, 10);
      if (!end || *end || port < 0 || port > kMaxPort) return Usage();
    } else if (arg == "--seed") {
      seedFile = value;
    } else if (arg == "--address-file") {
      addressFile = value;
    } else {
      return Usage();
    }
  }

  // Signals are taken by sigwait below; every thread started from here inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  standin::cloud::StandinCloud cloud;
  std::mutex printLock;
  cloud.SetRequestLog([&printLock](const std::string& line) {
    std::lock_guard<std::mutex> guard(printLock);
    std::cout << line << std::endl;
  });
  if (!cloud.Start(static_cast<unsigned short>(port))) {
    std::cerr << "standin-cloud: cannot listen on 127.0.0.1:" << port << std::endl;
    return kExitFailure;
  }
  if (!seedFile.empty()) {
    std::ifstream in(seedFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    Json::Value seed;
    std::string error;
    if (!in || !standin::cloud::ParseJson(text.str(), seed)) {
      std::cerr << "standin-cloud: seed file is not readable JSON: " << seedFile << std::endl;
      return kExitFailure;
    }
    if (!cloud.LoadSeed(seed, &error)) {
      std::cerr << "standin-cloud: seed file refused: " << error << std::endl;
      return kExitFailure;
    }
  }
  if (!addressFile.empty() && !WriteAtomically(addressFile, cloud.BaseUrl() + "\n")) {
    std::cerr << "standin-cloud: cannot write " << addressFile << std::endl;
    return kExitFailure;
  }
  {
    std::lock_guard<std::mutex> guard(printLock);
    std::cout << "standin-cloud listening on " << cloud.BaseUrl() << std::endl;
  }
  int signal = 0;
  sigwait(&stopSignals, &signal);
  cloud.Stop();
  std::lock_guard<std::mutex> guard(printLock);
  std::cout << "standin-cloud stopped" << std::endl;
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "standin-cloud: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "standin-cloud: unexpected failure" << std::endl;
  }
  return kExitFailure;
}
