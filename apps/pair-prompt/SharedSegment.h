#pragma once
#include <QByteArray>
#include <QString>

class QSharedMemory;

namespace PairPrompt {

constexpr int kSegmentBytes = 10;
// "pairPrompt_" followed by the process id.
QString SegmentKey(const QString& pid);
// Writes text and a zero byte at the segment's start, cut to its size; under the segment's lock.
void WriteSegmentText(QSharedMemory& segment, const QByteArray& text);
// The text before the first zero byte, under the segment's lock.
QByteArray ReadSegmentText(QSharedMemory& segment);
// Mode "4": wakes the instance whose process id is pidText. Returns the exit code (0).
int HandOver(const QString& pidText);

}  // namespace PairPrompt

// Creates (or attaches to) the process's own segment, writes "start" and keeps it in `shm`.
void creatQShMem();
