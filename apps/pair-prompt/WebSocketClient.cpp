/*
 * Runs the phone link of a share session: it opens the socket, answers the phone's frames, passes
 * offers to one popup and reports the outcome back. A frame goes from MessageReceivedSlot through
 * ReadOffer to the popup, whose signals return to the status, timeout and exit slots.
 * m_downloading selects the task id that reports carry, and m_ending silences later frames and
 * leaves the end to the step already under way. Ping rounds run on a pool thread beside this and
 * read the object, so the destructor must stop them and wait.
 */
#include "apps/pair-prompt/WebSocketClient.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QThread>
#include <QUrl>
#include <QtConcurrent>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "apps/pair-prompt/Globals.h"
#include "apps/pair-prompt/HttpWork.h"
#include "apps/pair-prompt/PopupRegistry.h"
#include "apps/pair-prompt/ProgressWindow.h"
#include "apps/pair-prompt/ReceiveFileWindow.h"
#include "platform/ChildProcess.h"
#include "platform/ProcessExecutable.h"

namespace PairPrompt {

namespace {

// Counted after the first attempt, so a frame is tried at most four times.
constexpr int kSendRetries = 3;
constexpr int kNormalClose = 1000;
constexpr int kConnectFailed = -2;
constexpr const char* kNegotiation = "ack:0:versionNegotiation?{\"version\":1,\"threadLimit\":5}";
constexpr const char* kOfferAck = "ack:1:sendRequest?{\"versions\":[1]}";
constexpr const char* kStatusAck = "ack:2:status";
constexpr const char* kLaunchWord = "launchTessary";
constexpr const char* kPingCount = "3";
// The pool thread looks at the stop flag this often while it pauses.
constexpr int kPauseSliceMs = 50;
constexpr int kLoggedFrameBytes = 512;
constexpr const char* kBusyReason = "busy";
constexpr const char* kMalformedReason = "malformed offer";

// A text as a JSON string literal, quotes and backslashes escaped.
QString JsonText(const QString& text) {
  // The text is written as a one-element array and the brackets are cut off: a"b becomes ["a\"b"]
  // and then "a\"b".
  const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
  return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// The message as logged: the sender's name masked as it is stored.
QString LoggedMessage(const QString& message) {
  const int question = message.indexOf('?');
  if (question < 0) return message;
  // A body that does not parse gives an empty object, so the message is then logged as it came.
  const QJsonDocument doc = QJsonDocument::fromJson(message.mid(question + 1).toUtf8());
  const QJsonValue name = doc.object().value("senderName");
  if (!name.isString() || name.toString().isEmpty()) return message;
  QString logged = message;
  return logged.replace(name.toString(), MaskSenderName(name.toString()));
}

bool IsWholeNumber(const QJsonValue& value, double low, double high) {
  if (!value.isDouble()) return false;
  const double number = value.toDouble();
  // The range test comes first so that the cast stays defined. The cast drops the fraction: 2.5
  // becomes 2, differs from the number and is rejected.
  return number >= low && number <= high && number == static_cast<double>(static_cast<qint64>(number));
}

// Members that may be left out but must have their type when given.
QString OptionalTypes(const QJsonObject& object, const QStringList& texts, const QStringList& numbers,
                      const QString& where) {
  // The first member of a wrong type ends the check with a text naming it; an empty result means
  // that all given members fit.
  for (const QString& key : texts)
    if (object.contains(key) && !object.value(key).isString()) return where + "\"" + key + "\" is not a string";
  for (const QString& key : numbers)
    if (object.contains(key) && !object.value(key).isDouble()) return where + "\"" + key + "\" is not a number";
  return QString();
}

}  // namespace

QString FrameForLog(const QString& frame) {
  const QByteArray bytes = frame.toUtf8();
  // The limit counts UTF-8 bytes, not characters. A 600-byte frame is logged as its first 512
  // bytes and "... (600 bytes)".
  if (bytes.size() <= kLoggedFrameBytes) return frame;
  // A character cut in two is dropped by the decoder's replacement at most.
  QString head = QString::fromUtf8(bytes.left(kLoggedFrameBytes));
  if (head.endsWith(QChar::ReplacementCharacter)) head.chop(1);
  return head + QString("... (%1 bytes)").arg(bytes.size());
}

// Returns a text for the first rule the offer breaks, or an empty text when it can be converted.
// It has to run before TaskInfoFromJson, which would turn a wrong value silently into 0: a
// "fileCount" of 2.5 is refused here but would be stored as 0 there.
QString OfferProblem(const QJsonDocument& offer) {
  if (!offer.isObject()) return "the offer is not an object";
  const QJsonObject o = offer.object();
  constexpr double kMaxInt32 = 2147483647.0;
  constexpr double kSizeEnd = 9223372036854775808.0;  // 2^63: the first value a 64-bit size cannot hold
  if (!o.value("id").isString()) return "\"id\" is missing or not a string";
  if (!IsWholeNumber(o.value("fileCount"), 0, kMaxInt32)) return "\"fileCount\" is missing or not a count";
  // A fraction is accepted here, unlike in "fileCount"; the conversion later cuts 10.7 to 10.
  if (!o.value("totalSize").isDouble() || o.value("totalSize").toDouble() < 0 ||
      o.value("totalSize").toDouble() >= kSizeEnd)
    return "\"totalSize\" is missing or not a size";
  if (!o.value("file").isArray()) return "\"file\" is missing or not an array";
  const QString top = OptionalTypes(o, {"senderId", "senderName", "fileName", "mimeType", "thumbnail"},
                                    {"thumbnail_width", "thumbnail_height"}, QString());
  if (!top.isEmpty()) return top;
  if (o.contains("olmarOptionalParams")) {
    if (!o.value("olmarOptionalParams").isObject()) return "\"olmarOptionalParams\" is not an object";
    const QString counts = OptionalTypes(o.value("olmarOptionalParams").toObject(), {},
                                         {"audioCount", "audioSize", "documentSize", "documentsCount", "imageCount",
                                          "imageSize", "othersCount", "othersSize", "senderDeviceType",
                                          "senderSameAccount", "videoCount", "videoSize"},
                                         "olmarOptionalParams ");
    if (!counts.isEmpty()) return counts;
  }
  const QJsonArray files = o.value("file").toArray();
  for (int i = 0; i < files.size(); ++i) {
    // File positions in the problem text count from 0.
    const QString where = QString("file %1: ").arg(i);
    if (!files.at(i).isObject()) return where + "not an object";
    const QJsonObject f = files.at(i).toObject();
    if (!f.value("name").isString()) return where + "\"name\" is missing or not a string";
    if (!f.value("size").isDouble() || f.value("size").toDouble() < 0 || f.value("size").toDouble() >= kSizeEnd)
      return where + "\"size\" is missing or not a size";
    const QString types = OptionalTypes(f, {"mimeType"}, {}, where);
    if (!types.isEmpty()) return types;
  }
  return QString();
}

bool PingReportsAllLost(const QString& output) {
  static const QRegularExpression loss(QStringLiteral("([0-9]+(?:\\.[0-9]+)?)%\\s*packet loss"));
  const QRegularExpressionMatch match = loss.match(output);
  // Output without a loss figure counts as not lost, and so does partial loss: "66.7% packet loss"
  // gives false, "100% packet loss" true.
  return match.hasMatch() && match.captured(1).toDouble() == 100.0;
}

QString ShareServerAddress(const QString& phoneAddress) {
  // "host" becomes "host:8080", while "host:9000" keeps its own port.
  return phoneAddress.contains(':') ? phoneAddress : phoneAddress + ":8080";
}

// Ping takes no port, so "host:8080" is cut to "host".
QString PingHost(const QString& address) { return address.section(':', 0, 0); }

QString SessionUrl(const QString& address) { return "wss://" + address + "/websocket"; }

// Sequence 3, task t1 and status 1 without a reason give action:3:status?{"taskId":"t1","type":1}.
// The quotes around the id and the reason come from JsonText.
QString StatusFrame(int sequence, const QString& taskId, int status, const QString& reason, bool withReason) {
  QString frame = QString("action:%1:status?{\"taskId\":%2,\"type\":%3").arg(sequence).arg(JsonText(taskId)).arg(status);
  if (withReason) frame += ",\"reason\":" + JsonText(reason);
  return frame + "}";
}

}  // namespace PairPrompt

using namespace PairPrompt;

WebSocketClient::WebSocketClient(const OlmarShareParam& param, QObject* parent, const SessionWaits& waits)
    : QObject(parent), m_param(param), m_webSocket(QString(), QWebSocketProtocol::Version13, nullptr), m_waits(waits) {
  RegisterShareMetaTypes();
  m_closeTimer.setSingleShot(true);
  connect(&m_closeTimer, &QTimer::timeout, this, [this] {
    CloseSocket();
    if (m_afterClose) {
      // The step is moved out and the member cleared before the call, so the step itself may
      // schedule another one through CloseThen.
      auto next = std::move(m_afterClose);
      m_afterClose = nullptr;
      next();
    }
  });
  // A larger frame ends the link before it is held whole.
  m_webSocket.setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
  // A message can be split over several frames, so its total needs a limit of its own.
  m_webSocket.setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
  // The socket reads no further ahead than room for one whole frame of the largest size and its
  // header: a flood waits at the phone, not in this process.
  m_webSocket.setReadBufferSize(static_cast<qint64>(2 * kMaxFrameBytes));
  connect(&m_webSocket, &QWebSocket::disconnected, this, &WebSocketClient::DisconnectedSlot);
  connect(&m_webSocket, &QWebSocket::textMessageReceived, this, &WebSocketClient::MessageReceivedSlot);
  // Slots of one signal run in the order they were connected: a message is handled first and then
  // stops the resend timer.
  connect(&m_webSocket, &QWebSocket::textMessageReceived, this, &WebSocketClient::StopWebSocketTime);
  connect(&m_webSocket, &QWebSocket::connected, this, &WebSocketClient::ConnectedSlot);
  connect(&m_resendTimer, &QTimer::timeout, this, &WebSocketClient::TimerSlot);
}

WebSocketClient::~WebSocketClient() {
  // A reachability round still running on the pool reads this object.
  m_goingAway = true;
  // The stop flag must be set before this wait, because the ping loop runs on until it sees the
  // flag. A ping already started can still hold the wait up to its own time limit.
  for (auto& watcher : m_pingWatchers) watcher->waitForFinished();
  // Without this the close below could call DisconnectedSlot on an object that is being destroyed.
  m_webSocket.disconnect(this);
  if (m_webSocket.isValid()) m_webSocket.close(QWebSocketProtocol::CloseCodeNormal);
  // Ownership passes to the event loop, so the popup is deleted after the calls now on the stack
  // have returned.
  if (m_receiveWindow) m_receiveWindow.release()->deleteLater();
}

// Returns the bytes sent, or 0 when the socket is not connected or every attempt sent nothing. The
// retries follow at once, without a pause.
qint64 WebSocketClient::SendFrame(const QString& frame) {
  if (m_webSocket.state() != QAbstractSocket::ConnectedState) {
    qDebug() << "send dropped, the socket is closed:" << FrameForLog(frame);
    return 0;
  }
  qint64 sent = m_webSocket.sendTextMessage(frame);
  for (int retry = 0; sent == 0 && retry < kSendRetries; ++retry) {
    qDebug() << m_webSocket.errorString();
    sent = m_webSocket.sendTextMessage(frame);
  }
  qDebug() << "send:" + FrameForLog(frame) + " Size:" << sent;
  return sent;
}

void WebSocketClient::ConnectToServer(const QString& address) {
  // Kept for later: the popup is created with this address and the ping rounds take their host
  // from it.
  m_address = address;
  const QUrl url(SessionUrl(address));
  QSslConfiguration tls = m_webSocket.sslConfiguration();
  // The phone's certificate is its own self-signed one: it cannot be verified.
  tls.setPeerVerifyMode(QSslSocket::VerifyNone);
  tls.setProtocol(QSsl::SecureProtocols);
  m_webSocket.setSslConfiguration(tls);
  m_webSocket.open(url);
}

void WebSocketClient::ConnectedSlot() {
  qDebug() << "start WebSocketClient::ConnectedSlot";
  // Stays true from here on; DisconnectedSlot uses it to tell a failed connection from a lost one.
  m_connected = true;
  SendFrame(kNegotiation);
  // 0 reports a connection that was made; DisconnectedSlot reports kConnectFailed for one that was
  // not.
  HttpWork().SendReportNFC(0, m_param.number);
}

void WebSocketClient::MessageReceivedSlot(QString message) {
  qDebug() << "start WebSocketClient::MessageReceivedSlot";
  if (message.isEmpty()) return;
  qDebug() << "receive:" + FrameForLog(LoggedMessage(message));
  // Once the end has begun, frames are still logged but no longer answered, so a late offer cannot
  // open a window.
  if (m_ending) return;
  if (message == kLaunchWord) {
    HttpWork().LaunchTessary();
    return;
  }
  // The head ends at the first question mark, so later ones inside the JSON stay part of the body.
  // A head such as action:1:sendRequest must split into exactly three parts, and the third selects
  // the handler.
  const int question = message.indexOf('?');
  if (question < 0) return;
  const QString body = message.mid(question + 1);
  const QStringList head = message.left(question).split(':');
  if (head.size() != 3) return;
  if (head.at(2) == "status") {
    ParseStatus(body);
    return;
  }
  if (head.at(2) != "sendRequest") return;
  qDebug() << "headList.at(2) == sendRequest";
  TaskInfo task;
  QString refusedId;
  const OfferRead read = ReadOffer(body, task, refusedId);
  // Text that is not JSON gets no answer, as no task id can be read from it; a parsed but unfit
  // offer is refused by its id.
  if (read == OfferRead::SyntaxError) return;
  if (read == OfferRead::Refused) {
    RefuseOffer(refusedId, kMalformedReason);
    return;
  }
  // Sent before the busy check, so an offer refused as busy gets this acknowledgement and then a
  // failure status. A malformed one gets the status alone.
  SendFrame(kOfferAck);
  if (m_downloading) {
    // The running download and its report stay as they are.
    qDebug() << "an offer while a download runs, refused:" << FrameForLog(task.id);
    RefuseOffer(task.id, kBusyReason);
    return;
  }
  // Reports name this newest offer until a download starts; after that they name m_downloadTaskId.
  m_taskId = task.id;
  // One popup serves the whole session and later offers reuse it. Its signals are connected here,
  // once, since connecting again for each offer would run every slot several times.
  if (!m_receiveWindow) {
    m_receiveWindow = std::make_unique<ReceiveFileWindow>(task.senderName, m_address, m_param.storageDir,
                                                          m_param.secondText, nullptr, m_waits.answerMs, m_waits.diskMs);
    ReceiveFileWindow* popup = m_receiveWindow.get();
    connect(this, &WebSocketClient::SigStop, popup, &ReceiveFileWindow::SigStop);
    connect(this, &WebSocketClient::SigPingError, popup, &ReceiveFileWindow::SigPingError);
    connect(popup, &ReceiveFileWindow::SigStatus, this, &WebSocketClient::OlmarShareStatusSlot);
    connect(popup, &ReceiveFileWindow::SigTimeout, this, &WebSocketClient::TimeoutSlot);
    connect(popup, &ReceiveFileWindow::SigExit, this, &WebSocketClient::ExitSlot);
    connect(popup, &ReceiveFileWindow::SigStartPing, this, &WebSocketClient::startPing);
    // Seen as the offer goes to the download, before any later frame is read.
    connect(
        popup->Progress(), &ProgressWindow::SigWork, this,
        [this](TaskInfo accepted) {
          // From here on further offers are refused as busy, and the status reports keep the id of
          // the accepted offer.
          m_downloading = true;
          m_downloadTaskId = accepted.id;
        },
        Qt::DirectConnection);
    startPing();
  }
  EndEarlierPopups();
  if (m_param.same) {
    qDebug() << "m_param.same is same";
    m_receiveWindow->CreateTask(task);
  } else {
    m_receiveWindow->ShowWindow(task);
  }
}

// Reads an offer without answering the phone. On failure both task and m_taskId keep their earlier
// values.
bool WebSocketClient::ParseTask(const QString& json, TaskInfo& task) {
  QString refusedId;
  if (ReadOffer(json, task, refusedId) != OfferRead::Ok) return false;
  m_taskId = task.id;
  return true;
}

// Separates text that is not JSON from JSON that breaks the offer rules. task is written on Ok and
// refusedId on Refused, and the caller sends the answer.
WebSocketClient::OfferRead WebSocketClient::ReadOffer(const QString& json, TaskInfo& task, QString& refusedId) {
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    qDebug() << QString::fromUtf8("taskinfo解析失败");
    return OfferRead::SyntaxError;
  }
  const QString problem = OfferProblem(doc);
  if (!problem.isEmpty()) {
    qDebug() << "offer refused:" << FrameForLog(problem);
    // Empty when the id itself is missing or not a string; the refusal then carries an empty task
    // id.
    refusedId = doc.object().value("id").toString();
    return OfferRead::Refused;
  }
  task = TaskInfoFromJson(doc.object());
  return OfferRead::Ok;
}

// Sends the reason along with ShareFailed, which OlmarShareStatusSlot leaves out for that status.
void WebSocketClient::RefuseOffer(const QString& taskId, const char* reason) {
  // Sent once, outside the resend of the session's own report.
  SendFrame(StatusFrame(m_statusSeq, taskId, ShareFailed, reason, true));
}

bool WebSocketClient::ParseStatus(const QString& json) {
  qDebug() << "start WebSocketClient::ParseStatus";
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
  if (error.error != QJsonParseError::NoError) {
    qDebug() << "parsestatus error";
    return false;
  }
  // A missing or non-numeric type reads as 0, which matches no status and changes nothing.
  const int type = doc.object().value("type").toInt(0);
  if (type == ShareFailed || type == ShareCancelled) {
    SendFrame(kStatusAck);
    // Set before the delay starts, so that frames arriving meanwhile are ignored and a disconnect
    // leaves the end to the scheduled step.
    m_ending = true;
    CloseThen([this] { EndOrStop("the phone cancelled"); });
  }
  qDebug() << QString::fromUtf8("olmarshare取消发送或发送失败");
  return true;
}

// Without a popup, or with one whose GetIsShow() is true, the process ends here. Otherwise SigStop
// is emitted, which is forwarded to the popup, and the process goes on.
void WebSocketClient::EndOrStop(const char* why) {
  if (!m_receiveWindow) {
    qDebug() << "share session over before any offer:" << why;
    EndOwnProcess();
    return;
  }
  if (m_receiveWindow->GetIsShow()) {
    EndOwnProcess();
    return;
  }
  emit SigStop();
}

void WebSocketClient::CloseThen(std::function<void()> next) {
  // There is room for one pending step: a second call before the timer fires replaces the first
  // step and restarts the delay.
  m_afterClose = std::move(next);
  m_closeTimer.start(m_waits.closeDelayMs);
}

void WebSocketClient::CloseSocket() {
  if (m_webSocket.isValid()) m_webSocket.close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void WebSocketClient::OlmarShareStatusSlot(OlmarShare_Status status, QString reason) {
  qDebug() << "start WebSocketClient::OlmarShareStatusSlot";
  // A newer offer may have changed m_taskId, so a running download reports under the id it was
  // accepted with.
  const QString taskId = m_downloading ? m_downloadTaskId : m_taskId;
  const QString frame =
      StatusFrame(m_statusSeq, taskId, status, reason, status != ShareSuccess && status != ShareFailed);
  if (m_webSocket.state() != QAbstractSocket::ConnectedState) {
    qDebug() << "status report dropped, the socket is closed:" << FrameForLog(frame);
    return;
  }
  SendFrame(frame);
  // Saved for a single repeat: TimerSlot sends it again after resendMs unless a text message
  // arrives first.
  m_webSocketMsg = frame;
  m_resendTimer.start(m_waits.resendMs);
}

void WebSocketClient::StopWebSocketTime(QString) {
  // Any text message from the phone cancels the repeat, whatever it says.
  if (m_resendTimer.isActive()) m_resendTimer.stop();
}

void WebSocketClient::TimerSlot() {
  qDebug() << "time out send again";
  // The timer is not single-shot; without this stop it would send the report again at every
  // interval.
  m_resendTimer.stop();
  if (m_webSocket.state() != QAbstractSocket::ConnectedState) {
    qDebug() << "resend dropped, the socket is closed";
    return;
  }
  const qint64 sent = m_webSocket.sendTextMessage(m_webSocketMsg);
  qDebug() << "m_webSocketMsg" << FrameForLog(m_webSocketMsg) << "Sendbyte" << sent;
}

// Reports with the reason for every status and schedules no repeat, because the link is closed and
// the process ended after the delay.
void WebSocketClient::TimeoutSlot(OlmarShare_Status status, QString reason) {
  qDebug() << "WebSocketClient::TimeoutSlot enter";
  SendFrame(StatusFrame(m_statusSeq, m_downloading ? m_downloadTaskId : m_taskId, status, reason, true));
  m_ending = true;
  CloseThen([] { EndOwnProcess(); });
}

void WebSocketClient::ExitSlot() {
  qDebug() << "WebSocketClient::ExitSlot enter";
  // Set before the close, so that the disconnect it causes returns early in DisconnectedSlot.
  m_ending = true;
  CloseSocket();
  EndOwnProcess();
}

void WebSocketClient::DisconnectedSlot() {
  qDebug() << "WebSocketClient::DisconnectedSlot";
  CloseSocket();
  // The socket closed without ever having been connected: the failure is reported and the session
  // ends, whatever the flags tested below say.
  if (!m_connected) {
    qDebug() << "WebSocketClient::DisconnectedSlot 223";
    HttpWork().SendReportNFC(kConnectFailed, m_param.number);
    qDebug() << "websocket timeout";
    EndOwnProcess();
    return;
  }
  // A close that this side began runs its own next step.
  if (m_ending) return;
  // While g_isexit is false a lost link ends nothing and the process carries on without it.
  if (!g_isexit) return;
  if (m_receiveWindow && m_receiveWindow->GetIsShow()) qDebug() << "WebSocketClient::DisconnectedSlot 217";
  // True in the two cases where EndOrStop ends the process, false where it emits SigStop instead.
  m_ending = m_receiveWindow == nullptr || m_receiveWindow->GetIsShow();
  EndOrStop("the link was lost");
}

void WebSocketClient::KillProcess(int pid) {
  if (pid == 0) return;
  // kill treats 0 and negative numbers as process groups, so those must not reach it; the own id
  // is excluded too.
  if (pid < 0 || pid == QCoreApplication::applicationPid()) return;
  const std::string own = platform::ExecutableOfProcess(::getpid());
  // The system can reuse a process id for another program. The signal is sent only if that process
  // runs the same executable, and an unreadable own path counts as no match.
  if (own.empty() || platform::ExecutableOfProcess(pid) != own) {
    qDebug() << "not a popup of this program:" << pid;
    return;
  }
  ::kill(pid, SIGTERM);
}

// --- Reachability ---

void WebSocketClient::startPing() {
  ++m_pingChecks;
  auto watcher = std::make_unique<QFutureWatcher<bool>>();
  // Connected before the future is set, so that a round which finishes at once is not missed.
  connect(watcher.get(), &QFutureWatcher<bool>::finished, this, &WebSocketClient::onCheckValidBeforeFlashFinished);
  watcher->setFuture(QtConcurrent::run([this] { return checkValidBeforeFlash(); }));
  // The watcher stays here until its finished slot removes it; the destructor waits for those
  // still in the list.
  m_pingWatchers.push_back(std::move(watcher));
}

// Returns true after the full time and false when the object is going away. A pause of 120 ms
// sleeps about 50, 50 and 20 ms, so the flag is noticed within about one slice.
bool WebSocketClient::PoolPause(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!m_goingAway) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return true;
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kPauseSliceMs)));
  }
  return false;
}

namespace {

// One `ping` run with its output; false when it could not start or outlived the bound.
bool RunPing(const QString& host, int boundMs, QString& output) {
  platform::OutputChild child;
  const int rc = child.Start("ping", {"-c", kPingCount, host.toStdString()}, true);
  if (rc != 0) {
    qDebug() << "ping could not start:" << rc;
    child.Finish(true);
    return false;
  }
  // The read blocks: a watchdog ends a ping that outlives its bound.
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  bool killed = false;
  const pid_t pid = child.Pid();
  std::thread watchdog([&] {
    std::unique_lock<std::mutex> guard(lock);
    // Returns at once if the ping has already finished. On a timeout the kill closes the ping's
    // output, which ends the blocking read loop below.
    if (!done.wait_for(guard, std::chrono::milliseconds(boundMs), [&] { return finished; })) {
      killed = true;
      ::kill(pid, SIGKILL);
    }
  });
  QByteArray bytes;
  char buffer[4096];
  long n = 0;
  while ((n = child.Read(buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<int>(n));
  child.Finish(true);
  {
    // Changed under the lock, so the watchdog cannot miss it between testing the flag and starting
    // to wait.
    std::lock_guard<std::mutex> guard(lock);
    finished = true;
  }
  done.notify_all();
  // The thread refers to local variables, so it must end before they do. After the join killed can
  // be read without the lock.
  watchdog.join();
  if (killed) {
    qDebug() << "ping did not finish in time";
    return false;
  }
  output = QString::fromUtf8(bytes);
  return true;
}

}  // namespace

// Runs on a pool thread and pings round after round. False means that one round lost every packet;
// true means that the checking stopped for another reason, not that the phone was reached.
bool WebSocketClient::checkValidBeforeFlash() {
  qDebug() << "start checkValidBeforeFlash";
  if (!PoolPause(m_waits.pingStartMs)) return true;
  const QString host = PingHost(m_address);
  while (!m_goingAway) {
    QString output;
    const bool ran = RunPing(host, m_waits.pingBoundMs, output);
    // A ping that failed to start or was killed proves nothing about the phone, so its output is
    // not judged and the loop goes on.
    if (ran && PingReportsAllLost(output)) {
      qDebug() << "result is " + output;
      return false;
    }
    // Looked at after each round, so a set flag takes effect once the current ping is done.
    if (g_pingProcessExite) return true;
    // A ping that cannot start would otherwise spin.
    if (!ran && !PoolPause(m_waits.pingRetryMs)) return true;
  }
  return true;
}

void WebSocketClient::onCheckValidBeforeFlashFinished() {
  auto* watcher = dynamic_cast<QFutureWatcher<bool>*>(sender());
  if (!watcher) return;
  const bool reachable = watcher->result();
  for (auto it = m_pingWatchers.begin(); it != m_pingWatchers.end(); ++it) {
    if (it->get() == watcher) {
      // The watcher is the sender of the signal being handled, so it is deleted later from the
      // event loop and not by the erase below.
      it->release()->deleteLater();
      m_pingWatchers.erase(it);
      break;
    }
  }
  // Emitted after the list is tidy, so a slot that starts a new round does not disturb the loop
  // above.
  if (!reachable) emit SigPingError();
}
