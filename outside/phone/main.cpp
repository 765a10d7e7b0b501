// standin-phone [--port N] [--seed FILE] [--address-file FILE]
// Serves the stand-in phone's album on 127.0.0.1 until SIGTERM or SIGINT; one line per request.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include <json/json.h>
#include <pthread.h>
#include <unistd.h>

#include "outside/phone/PhoneSeed.h"
#include "outside/phone/StandinPhone.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr long kMaxPort = 65535;

int Usage() {
  std::cerr << "usage: standin-phone [--port N] [--seed FILE] [--address-file FILE]" << std::endl;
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

bool LoadSeedFile(const std::string& file, phonestandin::StandinPhone& phone) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Json::Value seed;
  Json::CharReaderBuilder builder;
  std::string error;
  std::istringstream source(text.str());
  if (!in || !Json::parseFromStream(builder, source, &seed, &error)) {
    std::cerr << "standin-phone: seed file is not readable JSON: " << file << std::endl;
    return false;
  }
  if (!phonestandin::LoadPhoneSeed(seed, phone, &error)) {
    std::cerr << "standin-phone: seed file refused: " << error << std::endl;
    return false;
  }
  return true;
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
      if (!end || *end || value.empty() || port < 0 || port > kMaxPort) return Usage();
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

  phonestandin::StandinPhone phone;
  // The album is complete before the first request can arrive.
  if (!seedFile.empty() && !LoadSeedFile(seedFile, phone)) return kExitFailure;
  std::mutex printLock;
  phone.Server().OnServed([&printLock](const std::string& path, std::chrono::steady_clock::time_point,
                                       std::chrono::steady_clock::time_point) {
    std::lock_guard<std::mutex> guard(printLock);
    std::cout << "served " << path << std::endl;
  });
  if (!phone.Start(static_cast<unsigned short>(port))) {
    std::cerr << "standin-phone: cannot listen on 127.0.0.1:" << port << std::endl;
    return kExitFailure;
  }
  const std::string url = phone.Server().BaseUrl();
  if (!addressFile.empty() && !WriteAtomically(addressFile, url + "\n")) {
    std::cerr << "standin-phone: cannot write " << addressFile << std::endl;
    return kExitFailure;
  }
  {
    std::lock_guard<std::mutex> guard(printLock);
    std::cout << "standin-phone listening on " << url << std::endl;
  }
  int signal = 0;
  sigwait(&stopSignals, &signal);
  phone.Stop();
  std::lock_guard<std::mutex> guard(printLock);
  std::cout << "standin-phone stopped" << std::endl;
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "standin-phone: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "standin-phone: unexpected failure" << std::endl;
  }
  return kExitFailure;
}
