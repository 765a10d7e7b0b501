// A tiny host program for the logger tests: binds libLogKeep from its own folder (as every
// library does), registers one file and writes one record of each kind; with "late", one more
// record from a static destructor, which runs once exit() has ended the main thread's
// thread-local objects.
// Usage: LogHost <logDir> <logName> [late]
#include <iostream>
#include <string>

#include "base/LogHeader.h"

namespace {

struct LateRecord {
  ~LateRecord() { OLOG_INFO("record from a static destructor %d", 5); }
};

}  // namespace

int main(int argc, char** argv) {
  const bool late = argc == 4 && std::string(argv[3]) == "late";
  if (argc != 3 && !late) {
    std::cerr << "usage: LogHost <logDir> <logName> [late]\n";
    return 64;
  }
  if (!pSysLog) {
    std::cout << "no logger: " << g_LoggerLoader.m_errorText << std::endl;
    return 2;
  }
  pSysLog->Init(argv[1], argv[2], "TESTS/TOOLKIT/LOGKEEP", "HOST", 10485760, 104857600, 1, false);
  OLOG_AT(0, OLMAR_EMPTY_STRING, false, "trace record %d", 0);
  OLOG_DEBUG("debug record %d", 1);
  OLOG_INFO("info record %d", 2);
  OLOG_WARN("warn record %d", 3);
  OLOG_ERROR("error record %d", 4);
  OLOG_SENSITIVE("sensitive record %s", "user-secret-4711");
  // A marked record whose format fails is written at level 4 and stays marked.
  OLOG_SENSITIVE("sensitive %s and %s", "only one argument");
  // Made after the logger's loader, so it ends before it.
  if (late) {
    static LateRecord lateRecord;
    (void)lateRecord;
  }
  return 0;
}
