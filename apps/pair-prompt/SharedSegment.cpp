/*
 * Keeps a small shared memory segment per process, named by its process id, through which another
 * instance can leave a text. creatQShMem makes the segment and writes "start"; HandOver, run in a
 * second process, attaches to it and overwrites that text with the process id. Both sides go
 * through WriteSegmentText, which takes the segment's lock.
 */
#include "apps/pair-prompt/SharedSegment.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSharedMemory>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "apps/pair-prompt/Globals.h"

namespace PairPrompt {

QString SegmentKey(const QString& pid) { return "pairPrompt_" + pid; }

void WriteSegmentText(QSharedMemory& segment, const QByteArray& text) {
  if (!segment.isAttached() || segment.size() <= 0) return;
  segment.lock();
  const int room = segment.size();
  // One byte is kept for the closing zero: in a segment of 10 bytes a 12-byte text is cut to 9.
  const int n = std::min(text.size(), room - 1);
  char* to = static_cast<char*>(segment.data());
  std::memcpy(to, text.constData(), static_cast<std::size_t>(n));
  to[n] = '\0';
  segment.unlock();
}

QByteArray ReadSegmentText(QSharedMemory& segment) {
  if (!segment.isAttached()) return QByteArray();
  segment.lock();
  const char* from = static_cast<const char*>(segment.constData());
  // The search is bounded by the segment's size, so a text without a zero byte is not read past
  // the end.
  const int n = static_cast<int>(strnlen(from, static_cast<std::size_t>(segment.size())));
  QByteArray text(from, n);
  segment.unlock();
  return text;
}

int HandOver(const QString& pidText) {
  QSharedMemory segment(SegmentKey(pidText));
  qDebug() << "next not attach";
  if (!segment.attach(QSharedMemory::ReadWrite)) {
    qDebug() << "main attach failed";
    return 0;
  }
  WriteSegmentText(segment, pidText.toUtf8());
  segment.detach();
  return 0;
}

}  // namespace PairPrompt

namespace {

// The segment object's end removes the key files and the semaphore that this process made (they
// would outlive it in the temporary folder otherwise).
void DeleteOwnSegment() {
  delete shm;
  shm = nullptr;
}

}  // namespace

void creatQShMem() {
  // A static local is initialised once, so repeated calls register the exit handler a single time.
  static const bool cleanUpAtExit = std::atexit(DeleteOwnSegment) == 0;
  (void)cleanUpAtExit;
  qDebug() << "shareMemory";
  const QString key = PairPrompt::SegmentKey(QString::number(QCoreApplication::applicationPid()));
  qDebug() << "creatQShMem" << key;
  shm = new QSharedMemory(key);
  // Creation fails when a segment with this key already exists; attaching then takes that one
  // over.
  if (!shm->create(PairPrompt::kSegmentBytes, QSharedMemory::ReadWrite)) {
    qDebug() << "QSharedMemory creat failed!";
    if (shm->attach(QSharedMemory::ReadWrite)) {
      qDebug() << "QSharedMemory attach success!";
    } else {
      qDebug() << "QSharedMemory attach failed!";
      return;
    }
  }
  PairPrompt::WriteSegmentText(*shm, "start");
}
