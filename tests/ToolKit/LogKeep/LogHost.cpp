// A tiny host program for the logger tests: binds libLogKeep from its own folder (as every
// library does), registers one file and writes one record of each kind.
// Usage: LogHost <logDir> <logName>
#include <iostream>
#include <string>

#include "base/LogHeader.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: LogHost <logDir> <logName>\n";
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
  return 0;
}
