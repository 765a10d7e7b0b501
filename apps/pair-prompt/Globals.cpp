/*
 * Defines the process-wide values; g_startTime takes the clock during static initialisation,
 * before Entry runs.
 */
#include "apps/pair-prompt/Globals.h"

#include <QDateTime>

QString g_downalodPath;
QSharedMemory* shm = nullptr;
std::atomic<qint64> g_startTime{QDateTime::currentMSecsSinceEpoch()};
QString fileType;
std::atomic<bool> g_isStop{false};
std::atomic<bool> g_pingProcessExite{false};
std::atomic<bool> g_isexit{true};
