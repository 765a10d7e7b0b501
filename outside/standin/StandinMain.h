#pragma once
// The command line every stand-in program shares:
//   NAME [--port N] [--seed FILE] [--address-file FILE] [--quiet 1]
// It serves on 127.0.0.1 until SIGTERM or SIGINT, printing one line per request unless quiet.
#include <functional>
#include <string>

#include <json/json.h>

namespace standin {

struct StandinProgram {
  using Print = std::function<void(const std::string& line)>;
  std::string name;
  // The seed file's JSON; false (with the reason) refuses it.
  std::function<bool(const Json::Value& seed, std::string* error)> loadSeed;
  // Starts serving on the port (0: an ephemeral one); print writes a line to standard output.
  std::function<bool(unsigned short port, const Print& print)> start;
  std::function<std::string()> baseUrl;
  std::function<void()> stop;
  // Whether the seed is loaded before the server starts taking requests.
  bool seedBeforeStart = true;
};

// main() of a stand-in program: the exit code (0, 1 on a failure, 2 on a usage error).
int RunStandinProgram(int argc, char** argv, const StandinProgram& program);

}  // namespace standin
