#pragma once
#include <QObject>
#include <QUdpSocket>

#include <string>

#include "apps/transfer-panel/TrackRecords.h"

// Sends the window's usage events to the report server, one compact record per datagram, from
// one socket that the program never binds; whatever comes back is read and dropped.
class UdpEventTracker : public QObject {
  Q_OBJECT

 public:
  // The program's one tracker, made on first use, gone at exit.
  static UdpEventTracker* Instance();
  // port: the report server's (the machine setting or 9997).
  explicit UdpEventTracker(quint16 port, QObject* parent = nullptr);

  // Each sends one event when kind is the record type's kind number; 0 in every case.
  int SendTrackData(unsigned long kind, PopupsExposure& record, qint64 createTime);
  int SendTrackData(unsigned long kind, PopupsClick& record, qint64 createTime);
  int SendTrackData(unsigned long kind, TransmissionPopup& record, qint64 createTime);

  // The record as sent: compact, no isDayReport.
  static std::string Record(const char* eventId, qint32 endReason, qint64 createTime);
  const QUdpSocket& Socket() const { return *socket; }

 public slots:
  void readyRead();

 private:
  int Send(unsigned long kind, unsigned long recordKind, const char* eventId, qint32 endReason, qint64 createTime);

  QUdpSocket* socket;
  quint16 port;
};
