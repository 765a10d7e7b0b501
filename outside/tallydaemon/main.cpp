// TallyDaemon: a stand-in for the report-server program the reporting plug-in starts. Settings
// come from the environment, because the plug-in starts it without arguments:
//   TALLYDAEMON_RECORD=FILE   appends "start <pid>" at start and "datagram <text>" per datagram
//   TALLYDAEMON_LISTEN=1      binds 127.0.0.1:9997 and runs until SIGTERM or SIGINT; without it
//                             the program records its start and ends
// It never answers; the rows of "Report.db" are left as they are.
#include "outside/datagramkit/DatagramKit.h"

namespace {

constexpr int kReportServerPort = 9997;

}  // namespace

int main() {
  const std::string record = datagramkit::Env("TALLYDAEMON_RECORD");
  datagramkit::RecordStart(record);
  if (datagramkit::Env("TALLYDAEMON_LISTEN") != "1") return 0;
  return datagramkit::ServeDatagrams(kReportServerPort, record);
}
