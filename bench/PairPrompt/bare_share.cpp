// The reference of the share benchmark: a bare QWebSocket client that connects to the phone's
// session (peer not verified), sends the negotiation, shows an empty frameless window of the
// offer popup's size on the first offer, and on a click into it asks for the offer's download.
//   pairprompt_bare_share <host:port>
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QUrl>
#include <QWebSocket>
#include <QWidget>

namespace {

class ClickWindow : public QWidget {
 public:
  std::function<void()> onClick;

 protected:
  void mousePressEvent(QMouseEvent*) override {
    if (onClick) onClick();
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) return 2;
  const QString address = QString::fromLocal8Bit(argv[1]);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  QWebSocket socket;
  socket.setSslConfiguration(tls);
  QNetworkAccessManager network;
  ClickWindow window;
  window.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window.resize(388, 198);
  QString taskId;
  window.onClick = [&] {
    QNetworkRequest request(QUrl("https://" + address + "/download?taskId=" + taskId + "&name=tessar"));
    request.setSslConfiguration(tls);
    QNetworkReply* reply = network.get(request);
    QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
  };
  QObject::connect(&socket, &QWebSocket::connected, [&] {
    socket.sendTextMessage("ack:0:versionNegotiation?{\"version\":1,\"threadLimit\":5}");
  });
  QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& message) {
    const int question = message.indexOf('?');
    if (question < 0 || !message.left(question).endsWith(":sendRequest") || window.isVisible()) return;
    taskId = QJsonDocument::fromJson(message.mid(question + 1).toUtf8()).object().value("id").toString();
    socket.sendTextMessage("ack:1:sendRequest?{\"versions\":[1]}");
    window.show();
  });
  socket.open(QUrl("wss://" + address + "/websocket"));
  return app.exec();
}
