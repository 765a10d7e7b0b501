/*
 * Shows a popup that asks whether a device may connect, and posts the answer to the connection
 * service. ShowWindow ends earlier popups, shows the window, starts the answer timer and registers
 * the process. The buttons and the timer lead to RefuseSlot or ReceiveSlot, where TakeAnswer lets
 * the first answer through. That answer closes the window, posts the event, unregisters and then
 * ends the process, so the post has to come before the end.
 */
#include "apps/pair-prompt/ConnectWindow.h"

#include <QDebug>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <json/json.h>

#include "apps/pair-prompt/HttpWork.h"
#include "apps/pair-prompt/PopupRegistry.h"
#include "apps/pair-prompt/UsageReport.h"
#include "apps/pair-prompt/WindowDrag.h"
#include "ui_ConnectWindow.h"

ConnectWindow::ConnectWindow(const QString& phoneType, const QString& phoneId, const QString& phoneName,
                             const QString& deviceType, QWidget* parent, const PairPrompt::Waits& waits)
    : PairPrompt::FramelessPopup(parent),
      ui(new Ui::ConnectWindow),
      m_phoneType(phoneType),
      m_phoneId(phoneId),
      m_phoneName(phoneName),
      m_deviceType(deviceType),
      m_waits(waits) {
  ui->setupUi(this);
  Init();
}

ConnectWindow::~ConnectWindow() { delete ui; }

void ConnectWindow::Init() {
  setAttribute(Qt::WA_TranslucentBackground);
  setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  setWindowTitle(QString::fromUtf8("Olmar办公套件"));
  const QList<QScreen*> screens = QGuiApplication::screens();
  if (!screens.isEmpty()) {
    const QRect available = screens.first()->availableGeometry();
    // With an available width of 1920 and a window 400 wide, x is 1510, which leaves 10 pixels on
    // the right when the area starts at 0.
    move(available.width() - width() - 10, available.height() - height());
  }
  // Set before the text is fitted below, because the label's width of 340 is the limit for
  // shortening it.
  ui->lb_phone_type->setGeometry(30, 261, 340, 20);
  PairPrompt::AddPopupShadow(*this);
  connect(ui->pb_refuse, &QPushButton::clicked, this, &ConnectWindow::RefuseSlot);
  connect(ui->pb_receive, &QPushButton::clicked, this, &ConnectWindow::ReceiveSlot);
  connect(ui->pb_close, &QPushButton::clicked, this, &ConnectWindow::RefuseSlot);
  connect(&m_timer, &QTimer::timeout, this, &ConnectWindow::TimerSlot);
  // A coarse timer may fire up to 5% early: the user gets the whole answer time.
  m_timer.setTimerType(Qt::PreciseTimer);
  // Shortens m_phoneType itself, so it must run before the label takes the text.
  textContentAdpat(m_phoneType, ui->lb_phone_type->font(), ui->lb_phone_type->width());
  ui->lb_phone_name->setText(m_phoneName);
  ui->lb_phone_name->setStyleSheet("color:gray;");
  ui->lb_phone_type->setText(m_phoneType);
  ui->lb_phone_type->setStyleSheet("color:gray;");
  // A type other than "pad" gets the phone title and keeps the picture set in the form.
  if (m_deviceType == "pad") {
    ui->lb_title->setText(QString::fromUtf8("是否连接平板"));
    ui->lb_phone_picture->setPixmap(QPixmap(":/pic/icon/pad_wait_icon1.png"));
  } else {
    ui->lb_title->setText(QString::fromUtf8("是否连接手机"));
  }
}

void ConnectWindow::textContentAdpat(QString& text, QFont font, int width) {
  const QFontMetrics metrics(font);
  if (metrics.boundingRect(text).width() > width) text = metrics.elidedText(text, Qt::ElideRight, width);
}

void ConnectWindow::killProcess() { PairPrompt::EndEarlierPopups(); }

void ConnectWindow::DeleteProcessId() { PairPrompt::UnregisterProcess(); }

void ConnectWindow::ShowWindow(bool) {
  // Comes before RegisterProcess, so this call has not yet registered the own process when earlier
  // popups are ended.
  killProcess();
  show();
  m_timer.start(m_waits.answerMs);
  Json::Value value(Json::objectValue);
  value["exposure"] = 1;
  PairPrompt::SendUsageEvent("W688|10055", value);
  PairPrompt::RegisterProcess();
}

bool ConnectWindow::TakeAnswer() {
  if (m_answered) {
    qDebug() << "answer ignored: the popup has answered already";
    return false;
  }
  // Both steps precede the post, whose wait runs an event loop in which timers still fire.
  m_answered = true;
  m_timer.stop();
  return true;
}

void ConnectWindow::RefuseSlot() {
  if (!TakeAnswer()) return;
  // Closed first, since the post may block for up to m_waits.postMs and the window would stay
  // visible meanwhile.
  close();
  HttpWork(nullptr, m_waits.postMs).SendRefuse();
  DeleteProcessId();
  PairPrompt::EndOwnProcess();
}

void ConnectWindow::ReceiveSlot() {
  if (!TakeAnswer()) return;
  close();
  // The empty value is sent as one empty argument; the automatic acceptance in Entry sends "true"
  // instead.
  HttpWork(nullptr, m_waits.postMs).SendTessarAgree(QString());
  DeleteProcessId();
  PairPrompt::EndOwnProcess();
}

void ConnectWindow::TimerSlot() {
  if (m_answered) return;
  DeleteProcessId();
  RefuseSlot();
}
