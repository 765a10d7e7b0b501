#include "outside/standin/StandinMain.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include <pthread.h>
#include <unistd.h>

namespace standin {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitUsage = 2;
constexpr int kExitFailure = 1;
constexpr long kMaxPort = 65535;

int Usage(const std::string& name) {
  std::cerr << "usage: " << name << " [--port N] [--seed FILE] [--address-file FILE] [--quiet 1]" << std::endl;
  return kExitUsage;
}

// Written beside its target and renamed, so a reader never sees half an address.
bool WriteAtomically(const std::string& path, const std::string& text) {
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  {
    // The inner scope closes the stream, so the text has left its buffer before the rename makes
    // the file visible.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

bool LoadSeedFile(const std::string& file, const StandinProgram& program) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  Json::Value seed;
  Json::CharReaderBuilder builder;
  std::string error;
  std::istringstream source(text.str());
  if (!in || !Json::parseFromStream(builder, source, &seed, &error)) {
    std::cerr << program.name << ": seed file is not readable JSON: " << file << std::endl;
    return false;
  }
  if (!program.loadSeed(seed, &error)) {
    std::cerr << program.name << ": seed file refused: " << error << std::endl;
    return false;
  }
  return true;
}

int Run(int argc, char** argv, const StandinProgram& program) {
  long port = 0;
  std::string seedFile;
  std::string addressFile;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Each option takes a value, so a last argument standing alone is a usage error; this is why
    // --quiet needs its 1.
    if (i + 1 >= argc) return Usage(program.name);
    const std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      port = std::strtol(value.c_str(), &end, 10);
      // For "80x" strtol stops at the x, so *end is not zero. An empty value leaves *end zero and
      // needs its own test.
      if (!end || *end || value.empty() || port < 0 || port > kMaxPort) return Usage(program.name);
    } else if (arg == "--seed") {
      seedFile = value;
    } else if (arg == "--address-file") {
      addressFile = value;
    } else if (arg == "--quiet") {
      quiet = value == "1";
    } else {
      return Usage(program.name);
    }
  }

  // Signals are taken by sigwait below; every thread started from here inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Request threads and this one print through the same lock, so lines do not mix. The lambda
  // holds it by reference, so print must not be called after Run returns.
  std::mutex printLock;
  const StandinProgram::Print print = [&printLock](const std::string& line) {
    std::lock_guard<std::mutex> guard(printLock);
    std::cout << line << std::endl;
  };
  const bool seedFirst = program.seedBeforeStart;
  if (seedFirst && !seedFile.empty() && !LoadSeedFile(seedFile, program)) return kExitFailure;
  // Quiet: no line per request, which a benchmark would otherwise pay for inside each answer.
  const StandinProgram::Print requestPrint = quiet ? StandinProgram::Print([](const std::string&) {}) : print;
  if (!program.start(static_cast<unsigned short>(port), requestPrint)) {
    std::cerr << program.name << ": cannot listen on 127.0.0.1:" << port << std::endl;
    return kExitFailure;
  }
  if (!seedFirst && !seedFile.empty() && !LoadSeedFile(seedFile, program)) return kExitFailure;
  const std::string url = program.baseUrl();
  // Written once the server listens and the seed is in, so whoever finds the file can connect
  // right away.
  if (!addressFile.empty() && !WriteAtomically(addressFile, url + "\n")) {
    std::cerr << program.name << ": cannot write " << addressFile << std::endl;
    return kExitFailure;
  }
  print(program.name + " listening on " + url);
  int signal = 0;
  // A stop signal that came during the start-up is still pending here and ends the wait at once.
  sigwait(&stopSignals, &signal);
  program.stop();
  print(program.name + " stopped");
  return kExitOk;
}

}  // namespace

int RunStandinProgram(int argc, char** argv, const StandinProgram& program) {
  try {
    return Run(argc, argv, program);
  } catch (const std::exception& e) {
    std::cerr << program.name << ": " << e.what() << std::endl;
  } catch (...) {
    std::cerr << program.name << ": unexpected failure" << std::endl;
  }
  return kExitFailure;
}

}  // namespace standin
