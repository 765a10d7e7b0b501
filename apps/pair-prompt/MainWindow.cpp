/*
 * Asks the user to accept or refuse a phone's connection request and posts the answer over HTTP. A
 * press, or a device id already in the allow list, starts one worker thread that sends the body
 * and then queues the window's closing back to the GUI thread, which also ends the process. The
 * GUI thread alone touches widgets and the allow list; the worker reaches them only through that
 * queued call. The allow list holds one id per line in GBK, so ids are converted on both reading
 * and writing.
 */
#include "apps/pair-prompt/MainWindow.h"

#include <QCheckBox>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QMetaObject>
#include <QMouseEvent>
#include <QMovie>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/StreamCopier.h>
#include <Poco/URI.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <sstream>

#include "apps/common/AppFolders.h"
#include "apps/pair-prompt/Logging.h"
#include "apps/pair-prompt/PopupRegistry.h"
#include "apps/pair-prompt/Settings.h"
#include "base/Encoding/GBK.h"
#include "base/Encoding/UTF8.h"
#include "ui_MainWindow.h"

// The buttons are connected before the list is looked up, because a listed device is accepted by a
// simulated click that needs its handler in place.
MainWindow::MainWindow(QWidget* parent, QString deviceName, QString deviceId)
    : QMainWindow(parent), ui(new Ui::MainWindow), m_deviceName(deviceName), m_deviceId(deviceId.trimmed()) {
  CreateUI();
  SetUI();
  const QString folder = DataFolder();
  MakeConnections(folder);
  if (IsDeviceInAllowList(folder)) ui->BtnAgreeConnect->click();
}

// The worker uses this object, so it is joined before anything is freed; destroying a thread that
// is still joinable would also terminate the program.
MainWindow::~MainWindow() {
  if (m_worker.joinable()) m_worker.join();
  delete ui;
}

QString MainWindow::DataFolder() { return OlmarApps::ApplicationSupportDir() + "/PairPrompt"; }

// The count is in bytes, not characters: the agree text below is 29 bytes long, so its body starts
// with "29#".
std::string MainWindow::CountedBody(const std::string& json) { return std::to_string(json.size()) + "#" + json; }

void MainWindow::CreateUI() {
  setWindowFlags(Qt::CustomizeWindowHint);
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  ui->setupUi(this);
}

void MainWindow::SetUI() {
  const QFontMetrics metrics(ui->label_3->font());
  const QString name = metrics.elidedText(m_deviceName, Qt::ElideRight, 230, Qt::TextShowMnemonic);
  ui->label_3->setText(QString::fromUtf8("手机") + name + QString::fromUtf8("请求连接,是否允许?"));
  ui->GifWindow->hide();
}

void MainWindow::MakeConnections(const QString& folder) {
  // The folder is captured by value, since the constructor's local is gone when the button is
  // pressed.
  connect(ui->BtnAgreeConnect, &QPushButton::clicked, this, [this, folder] { AgreeAction(folder); });
  connect(ui->BtnRefuseConnect, &QPushButton::clicked, this, [this] { RefuseAction(); });
  connect(ui->BtnCancelConnect, &QPushButton::clicked, this, [this] { CloseWindow(); });
}

// An id with a line break inside would become two entries in a file that is read line by line.
bool MainWindow::UsableDeviceId() const {
  if (m_deviceId.isEmpty()) return false;
  if (m_deviceId.contains('\n') || m_deviceId.contains('\r')) {
    qDebug() << "device id holds a line break; not looked up or recorded:" << m_deviceId;
    return false;
  }
  return true;
}

bool MainWindow::OpenAllowList(const QString& folder, int flags, QFile& file) {
  const QString path = folder + QDir::separator() + "allow_devices";
  const int fd = PairPrompt::OpenWithoutLinks(path, flags);
  if (fd < 0) {
    if (errno == ELOOP) {
      qDebug() << "allow_devices is a link, not followed";
    } else {
      qDebug() << QString::fromUtf8("打开文件失败");
    }
    return false;
  }
  QIODevice::OpenMode mode = QIODevice::ReadWrite | QIODevice::Text;
  if (flags & O_APPEND) mode |= QIODevice::Append;
  // With AutoCloseHandle the file owns the descriptor once open succeeds; until then it is still
  // ours, so the failure path closes it.
  if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    qDebug() << QString::fromUtf8("打开文件失败");
    return false;
  }
  return true;
}

// Creates the folder and an empty list when they are missing, so a first run finds no match rather
// than an error. Any failure counts as not listed, and the user is asked.
bool MainWindow::IsDeviceInAllowList(QString folder) {
  if (folder.isEmpty()) return false;
  if (!QDir(folder).exists()) {
    const bool made = QDir().mkpath(folder);
    qDebug() << QString::fromUtf8("新建目录是否成功") << made;
  }
  QFile file;
  if (!OpenAllowList(folder, O_RDWR | O_CREAT, file)) return false;
  struct stat st {};
  // A list of exactly 1048576 bytes is still read; one byte more and no device is accepted
  // automatically.
  if (::fstat(file.handle(), &st) != 0 || st.st_size > kAllowListLimitBytes) {
    qDebug() << "allow_devices larger than 1 MiB, not read:" << static_cast<qint64>(st.st_size);
    return false;
  }
  const bool usable = UsableDeviceId();
  while (!file.atEnd()) {
    // The list is in the log's 8-bit encoding.
    const QByteArray raw = file.readLine();
    const std::string utf8 =
        SystemTool::Encoding::UTF8::GetString(std::string(raw.constData(), static_cast<std::size_t>(raw.size())),
                                              EncodeType::Gbk);
    const QString line = QString::fromStdString(utf8);
    if (usable && line.trimmed() == m_deviceId) {
      file.close();
      return true;
    }
  }
  file.close();
  return false;
}

// A finished thread stays joinable until it is joined, which happens only in the destructor. So
// the first press decides the window's one answer, even after its request is done.
bool MainWindow::StartWorker(void (MainWindow::*answer)()) {
  if (m_worker.joinable()) {
    qDebug() << "an answer is under way; the press is ignored";
    return false;
  }
  m_worker = std::thread([this, answer] { (this->*answer)(); });
  return true;
}

void MainWindow::AgreeAction(const QString& folder) {
  // Leaving here on a repeated press also keeps the id from being appended a second time.
  if (!StartWorker(&MainWindow::HandleAgree)) return;
  if (ui->checkBox->isChecked() && UsableDeviceId()) {
    QFile file;
    if (OpenAllowList(folder, O_RDWR | O_APPEND | O_CREAT, file)) {
      const std::string line =
          SystemTool::Encoding::GBK::GetString(m_deviceId.toUtf8().toStdString(), EncodeType::Utf8) + "\n";
      file.write(line.data(), static_cast<qint64>(line.size()));
      file.close();
    }
  }
  ui->ConfWindow->hide();
  ui->GifWindow->move(0, 0);
  ui->GifWindow->show();
  auto* movie = new QMovie("://pic/Load", QByteArray(), this);
  ui->LoadWindow->setMovie(movie);
  movie->start();
}

void MainWindow::RefuseAction() { StartWorker(&MainWindow::HandleRefuse); }

void MainWindow::HandleAgree() {
  HandleRequest(PairPrompt::LinkHostUrl().toStdString(), CountedBody("{\"event\":\"QtAgree\",\"args\":[]}"));
}

void MainWindow::HandleRefuse() {
  HandleRequest(PairPrompt::LinkHostUrl().toStdString(), CountedBody("{\"event\":\"QtRefuse\",\"args\":[]}"));
}

// Runs on the worker thread. The result of Send is not looked at: the window closes whether the
// answer arrived, failed or was skipped for an empty address.
void MainWindow::HandleRequest(const std::string& address, const std::string& body) {
  if (!address.empty() && !body.empty()) {
    std::string answer;
    Send(address, body, answer);
  }
  // Closing is a widget operation: it runs on the GUI thread.
  QMetaObject::invokeMethod(this, [this] { CloseWindow(); }, Qt::QueuedConnection);
}

// True means a response was received, whatever its status; a 500 also counts. Poco's exceptions
// are turned into false here, as one leaving the thread function would terminate the program.
bool MainWindow::Send(const std::string& address, const std::string& body, std::string& answer) {
  try {
    const Poco::URI uri(address);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setKeepAlive(true);
    std::string target = uri.getPathAndQuery();
    if (target.empty()) target = "/";
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, target, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setContentType("text/plain");
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    std::cout << "result:" << response.getStatus() << ", reason:" << response.getReason() << std::endl;
    std::ostringstream content;
    Poco::StreamCopier::copyStream(in, content, 8192);
    answer = content.str();
    std::cout << "recv : " << std::endl << answer << std::endl;
    return true;
  } catch (const Poco::Exception& e) {
    std::cerr << "Http error:" << e.displayText() << std::endl;
    return false;
  }
}

// Must run on the GUI thread. The cancel button comes here directly, without posting an answer.
void MainWindow::CloseWindow() {
  close();
  PairPrompt::EndOwnProcess();
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    m_dragging = true;
    m_lastPoint = event->globalPos();
  }
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!m_dragging) return;
  // Moves by the step since the last event: from a press at (100,100) to (110,105), a window at
  // (40,40) goes to (50,45). The stored point must then advance, or earlier steps would be added
  // again.
  move(pos() + event->globalPos() - m_lastPoint);
  m_lastPoint = event->globalPos();
}

void MainWindow::mouseReleaseEvent(QMouseEvent*) { m_dragging = false; }
