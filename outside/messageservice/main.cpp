// standin-message-service [--port N] [--address-file F] [--record F] [--quiet 1]
// The local message service stand-in on 127.0.0.1 until SIGTERM or SIGINT: one line per client
// that comes or goes and per frame (unless quiet); --record appends every frame to F as JSON lines.
#include <string>
#include <vector>

#include "outside/messageservice/MessageService.h"
#include "outside/standin/StandinMain.h"

int main(int argc, char** argv) {
  standin::MessageService service;
  // --record is this program's own; the rest is the stand-ins' shared command line.
  std::vector<char*> shared = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--record" && i + 1 < argc) {
      service.RecordTo(argv[++i]);
      continue;
    }
    shared.push_back(argv[i]);
  }
  standin::StandinProgram program;
  program.name = "standin-message-service";
  program.loadSeed = [](const Json::Value&, std::string* error) {
    *error = "the message service takes no seed";
    return false;
  };
  program.start = [&service](unsigned short port, const standin::StandinProgram::Print& print) {
    service.OnEvent(print);
    return service.Start(port);
  };
  program.baseUrl = [&service] { return service.Url(); };
  program.stop = [&service] { service.Stop(); };
  return standin::RunStandinProgram(static_cast<int>(shared.size()), shared.data(), program);
}
