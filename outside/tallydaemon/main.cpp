// TallyDaemon: a stand-in for the report-server program the reporting plug-in starts. Settings
// come from the environment, because the plug-in starts it without arguments:
//   TALLYDAEMON_RECORD=FILE   appends "start <pid>" at start and "datagram <text>" per datagram
//   TALLYDAEMON_LISTEN=1      binds 127.0.0.1 at the report port (9997 unless the machine settings
//                             file names another) and runs until SIGTERM or SIGINT; without it
//                             the program records its start and ends
// It never answers; the rows of "Report.db" are left as they are.
#include "base/Sync/UsageEvent.h"
#include "outside/datagramkit/DatagramKit.h"

int main() {
  const std::string record = datagramkit::Env("TALLYDAEMON_RECORD");
  datagramkit::RecordStart(record);
  if (datagramkit::Env("TALLYDAEMON_LISTEN") != "1") return 0;
  return datagramkit::ServeDatagrams(SystemTool::ReportServerPort(), record);
}
