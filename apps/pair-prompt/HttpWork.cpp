/*
 * Posts events to the connection service as counted plain text. The Send methods and LaunchTessary
 * build a "#" and JSON text, CountedBody puts the length in front and converts it to GBK, and
 * PostRequest sends it. The caller is held until the answer or the time limit and gets no result,
 * as failures are just logged.
 */
#include "apps/pair-prompt/HttpWork.h"

#include <QDebug>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <string>

#include "apps/pair-prompt/Settings.h"
#include "base/Encoding/GBK.h"

HttpWork::HttpWork(QObject* parent, int postMs, int stallMs) : QObject(parent), m_stallMs(stallMs), m_postMs(postMs) {}

HttpWork::~HttpWork() = default;

QByteArray HttpWork::CountedBody(const QString& hashAndJson) {
  // The refusal text, "#" included, has 31 characters, so its body starts with "31#". The length
  // is taken in UTF-16 units before the conversion, not in bytes sent.
  const std::string text = (QString::number(hashAndJson.length()) + hashAndJson).toUtf8().toStdString();
  const std::string local = SystemTool::Encoding::GBK::GetString(text, EncodeType::Utf8);
  return QByteArray(local.data(), static_cast<int>(local.size()));
}

void HttpWork::PostRequest(const QString& url, const QByteArray& body) {
  QNetworkRequest request{QUrl(url)};
  request.setRawHeader("content-Type", "text/plain");
  QNetworkAccessManager manager;
  QNetworkReply* reply = manager.post(request, body);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // The loop is the timer's context, so a pending time-out goes away with the loop when this call
  // returns.
  QTimer::singleShot(m_postMs, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  // A reply that has finished already emits no second signal, and the loop would then wait for the
  // full time limit. Timers and queued calls still run inside the loop, so callers must allow for
  // re-entry.
  if (!reply->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  if (reply->isFinished() && reply->error() != QNetworkReply::NoError)
    qDebug() << QString::fromUtf8("发送post消息失败：") + reply->errorString();
  // An unfinished request is followed no further: it ends with the manager, at the end of this call.
  QObject::disconnect(reply, nullptr, &loop, nullptr);
  if (!reply->isFinished()) reply->abort();
  reply->deleteLater();
  qDebug() << QByteArray("post:") + body;
}

void HttpWork::PostToLinkHost(const QByteArray& body) { PostRequest(PairPrompt::LinkHostUrl(), body); }

void HttpWork::SendLaunchSuccess() { PostToLinkHost(CountedBody("#{\"event\":\"LaunchSuccess\",\"args\":[]}")); }

void HttpWork::SendTessarAgree(const QString& value) {
  PostToLinkHost(CountedBody(QString("#{\"event\":\"QtAgree\",\"args\":[\"%1\"]}").arg(value)));
}

void HttpWork::SendAgree() { PostToLinkHost(CountedBody("#{\"event\":\"QtAgree\",\"args\":[]}")); }

void HttpWork::SendRefuse() { PostToLinkHost(CountedBody("#{\"event\":\"QtRefuse\",\"args\":[]}")); }

void HttpWork::LaunchTessary() { PostToLinkHost(CountedBody("#{\"event\":\"launchTessary\",\"args\":[]}")); }

// Result 1 and number 2 give the arguments "1" and "2": both travel as JSON strings.
void HttpWork::SendReportNFC(int result, int number) {
  PostToLinkHost(CountedBody(QString("#{\"event\":\"reportNFCConnectResult\",\"args\":[\"%1\",\"%2\"]}")
                                 .arg(result)
                                 .arg(number)));
}
