// standin-cloud [--port N] [--seed FILE] [--address-file FILE] [--quiet 1]
// Serves the stand-in cloud, the album cloud and the calendar cloud from one address on 127.0.0.1 until SIGTERM or
// SIGINT; one line per request unless quiet. GET /standin/served and /standin/requests hand a benchmark what was served since.
#include <string>

#include "outside/cloud/StandinCloud.h"
#include "outside/cloud/album/AlbumCloud.h"
#include "outside/cloud/calendar/CalendarCloud.h"
#include "outside/standin/StandinMain.h"

int main(int argc, char** argv) {
  // The hosted clouds first: they outlive the host's serving.
  standin::cloud::AlbumCloud album;
  standin::cloud::CalendarCloud calendar;
  standin::cloud::StandinCloud cloud;
  cloud.Host(album);
  cloud.Host(calendar);
  standin::StandinProgram program;
  program.name = "standin-cloud";
  program.seedBeforeStart = false;
  program.loadSeed = [&cloud](const Json::Value& seed, std::string* error) { return cloud.LoadSeed(seed, error); };
  program.start = [&cloud, &album, &calendar](unsigned short port, const standin::StandinProgram::Print& print) {
    cloud.SetRequestLog(print);
    album.SetRequestLog(print);
    calendar.SetRequestLog(print);
    return cloud.Start(port);
  };
  program.baseUrl = [&cloud] { return cloud.BaseUrl(); };
  program.stop = [&cloud] { cloud.Stop(); };
  return standin::RunStandinProgram(argc, argv, program);
}
