// standin-phone [--port N] [--seed FILE] [--address-file FILE]
// Serves the stand-in phone's album on 127.0.0.1 until SIGTERM or SIGINT; one line per request.
#include <chrono>
#include <string>

#include "outside/phone/PhoneSeed.h"
#include "outside/phone/StandinPhone.h"
#include "outside/standin/StandinMain.h"

int main(int argc, char** argv) {
  phonestandin::StandinPhone phone;
  standin::StandinProgram program;
  program.name = "standin-phone";
  // The album is complete before the first request can arrive.
  program.seedBeforeStart = true;
  program.loadSeed = [&phone](const Json::Value& seed, std::string* error) {
    return phonestandin::LoadPhoneSeed(seed, phone, error);
  };
  program.start = [&phone](unsigned short port, const standin::StandinProgram::Print& print) {
    phone.Server().OnServed([print](const std::string& path, std::chrono::steady_clock::time_point,
                                    std::chrono::steady_clock::time_point) { print("served " + path); });
    return phone.Start(port);
  };
  program.baseUrl = [&phone] { return phone.Server().BaseUrl(); };
  program.stop = [&phone] { phone.Stop(); };
  return standin::RunStandinProgram(argc, argv, program);
}
