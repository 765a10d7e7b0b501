#pragma once
#include <QByteArray>
#include <QObject>
#include <QString>

#include "apps/pair-prompt/Globals.h"

// The program's sender of events to the connection service. Every post builds its own request
// and waits for the answer at most `postMs`.
class HttpWork : public QObject {
  Q_OBJECT

 public:
  explicit HttpWork(QObject* parent = nullptr, int postMs = PairPrompt::Waits().postMs);
  ~HttpWork() override;

  // Posts body to url and waits for the answer (user input stays queued meanwhile).
  void PostRequest(const QString& url, const QByteArray& body);

  void SendLaunchSuccess();
  void SendTessarAgree(const QString& value);
  void SendAgree();
  void SendRefuse();
  void LaunchTessary();
  void SendReportNFC(int result, int number);

  // "<count>#<text>" with the count of "#" and the text, in the log's 8-bit encoding.
  static QByteArray CountedBody(const QString& hashAndJson);

 private:
  void PostToLinkHost(const QByteArray& body);

  int m_postMs;
};
