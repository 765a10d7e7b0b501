/*
 * Turns the window's usage events into small JSON records and sends each as one UDP datagram to
 * the report port on the local host. The SendTrackData overloads only pick their record type's
 * kind and event id; Send compares the kinds, Record builds the text and the socket sends it
 * without waiting for an answer.
 */
#include "apps/transfer-panel/UdpEventTracker.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <algorithm>

#include <json/json.h>

#include "base/Sync/UsageEvent.h"

namespace {
constexpr std::int32_t kProgramPType = 0;
}

namespace {
UdpEventTracker* g_tracker = nullptr;
// The pointer is cleared as well, so that it never refers to a deleted tracker.
void ReleaseTracker() {
  delete g_tracker;
  g_tracker = nullptr;
}
}  // namespace

UdpEventTracker* UdpEventTracker::Instance() {
  if (!g_tracker) {
    g_tracker = new UdpEventTracker(SystemTool::ReportServerPort());
    // Freed with the application, while its socket can still be closed cleanly.
    qAddPostRoutine(ReleaseTracker);
  }
  return g_tracker;
}

UdpEventTracker::UdpEventTracker(quint16 reportPort, QObject* parent)
    : QObject(parent), socket(new QUdpSocket(this)), port(reportPort) {
  connect(socket, &QUdpSocket::readyRead, this, &UdpEventTracker::readyRead);
}

std::string UdpEventTracker::Record(const char* eventId, qint32 endReason, qint64 createTime) {
  Json::Value value(Json::objectValue);
  value["end_reason"] = endReason;
  return SystemTool::WriteUsageEvent(eventId, kProgramPType, createTime, value, SystemTool::kNoDayReport);
}

int UdpEventTracker::Send(unsigned long kind, unsigned long recordKind, const char* eventId, qint32 endReason,
                          qint64 createTime) {
  // A kind that does not belong to the record type sends nothing, and the caller gets 0 just as
  // after a send.
  if (kind != recordKind) return 0;
  const std::string text = Record(eventId, endReason, createTime);
  // Not looked at: a lost event is only lost.
  socket->writeDatagram(text.data(), static_cast<qint64>(text.size()), QHostAddress(QHostAddress::LocalHost), port);
  return 0;
}

int UdpEventTracker::SendTrackData(unsigned long kind, PopupsExposure& record, qint64 createTime) {
  return Send(kind, PopupsExposure::kKind, PopupsExposure::kEventId, record.endReason, createTime);
}

int UdpEventTracker::SendTrackData(unsigned long kind, PopupsClick& record, qint64 createTime) {
  return Send(kind, PopupsClick::kKind, PopupsClick::kEventId, record.endReason, createTime);
}

int UdpEventTracker::SendTrackData(unsigned long kind, TransmissionPopup& record, qint64 createTime) {
  return Send(kind, TransmissionPopup::kKind, TransmissionPopup::kEventId, record.endReason, createTime);
}

void UdpEventTracker::readyRead() {
  // The size is -1 when nothing waits, hence the lower bound of 0. The datagram must be read even
  // though nobody wants it, because QUdpSocket gives no further readyRead while one is left
  // unread.
  const qint64 size = socket->pendingDatagramSize();
  QByteArray dropped(static_cast<int>(std::max<qint64>(size, 0)), '\0');
  socket->readDatagram(dropped.data(), dropped.size());
}
