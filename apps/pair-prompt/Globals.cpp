#include "apps/pair-prompt/Globals.h"

QString g_downalodPath;
QSharedMemory* shm = nullptr;
QDateTime g_startTime = QDateTime::currentDateTime();
QString fileType;
std::atomic<bool> g_isexit{false};
