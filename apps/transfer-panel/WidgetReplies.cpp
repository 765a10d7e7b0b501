// The notices and what the user answers with: the buttons, the close button and Return.
#include "apps/transfer-panel/Widget.h"

#include <QDebug>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWebSocket>

#include "apps/transfer-panel/ImageAnimation.h"
#include "apps/transfer-panel/IpcWorker.h"
#include "apps/transfer-panel/WidgetTexts.h"
#include "ui_Widget.h"

using namespace widgetdetail;

// Chooses the route by sendDirect: "1" addresses the peer by name through a signal, and
// directForward then has no effect. Otherwise the reply is forwarded with a source built from the
// prefix and hashId, to a list holding the peer alone, which is why the length is 1.
void Widget::sendReply(const QByteArray& reply, bool directForward) {
  if (sendDirect == "1") {
    emit sigSendIpcMsg(peerName, reply);
    return;
  }
  const QByteArray source = (kForwardSourcePrefix + hashId).toLocal8Bit();
  const QList<QByteArray> targets{peerName.toLocal8Bit()};
  if (directForward) {
    // Without a worker the reply is dropped silently.
    if (worker) worker->transferSendForward(source, targets, 1, reply);
  } else {
    emit signalSendForward(source, targets, 1, reply);
  }
}

// Tells the other side of the cancel on each channel the run mode uses, then closes the window.
// Modes with the message service close only after kReplyWaitMs, through endAfter; the WebSocket
// alone is answered and closed at once. A cancel after the end is set does nothing, so the answer
// is not sent twice.
void Widget::cancelAnswer() {
  if (ending || closed) return;
  if (connectorMode()) {
    sendReply(kReplyCancel, false);
    // The worker hands the reply on before the close request reaches it.
    endAfter(kReplyWaitMs, [this] {
      emit sigSendIpcClose();
      close();
    });
    return;
  }
  if (bothMode()) {
    sendReply(kReplyCancel, true);
    endAfter(kReplyWaitMs, [this] {
      emit sigSendIpcClose();
      // Tested when the timer fires, since the socket may have disconnected during the wait.
      if (webSocket && socketConnected) {
        webSocket->sendTextMessage(kReplyCancel);
        closeWebSocket();
      }
      close();
    });
    return;
  }
  if (webSocket && socketConnected) {
    webSocket->sendTextMessage(kReplyCancel);
    closeWebSocket();
  }
  close();
}

// Hides the window first, so it vanishes at once although the close may follow only after the
// reply wait. The mode tests here affect only the log; cancelAnswer makes its own choice.
void Widget::on_cancelButton_clicked() {
  hide();
  PopupsClick record;
  // The tracked click tells the two ways out apart: 3 for this button, 2 for mClose.
  record.endReason = 3;
  TrackEvent(PopupsClick::kKind, record);
  if (connectorMode()) qDebug() << "SDK cancel transfer，send CANCEL_DOWNLOAD";
  else if (bothMode()) qDebug() << "SDK_and_WebSocket CANCEL_DOWNLOAD";
  else if (webSocket && socketConnected) qDebug() << "clientSoc CANCEL_DOWNLOAD";
  cancelAnswer();
}

void Widget::mClose() {
  hide();
  PopupsClick record;
  record.endReason = 2;
  TrackEvent(PopupsClick::kKind, record);
  // Once the end message has come, these two cases have nothing left to cancel and go straight to
  // mCloseWin. Others still send the cancel reply, even after the end.
  if (lastProgress == kEnd && (scene == kSceneSuite || peerName == kFileManager)) {
    qDebug() << "olmarSuite. Do not send CANCEL_DOWNLOAD";
    mCloseWin();
    return;
  }
  qDebug() << "mClose CANCEL_DOWNLOAD";
  cancelAnswer();
}

void Widget::noticePopupBox(QMap<QString, QVariant> data, QString msg) {
  Q_UNUSED(msg);
  firstMessageSeen = false;
  qDebug() << "endTransmission notice:{}";
  showPopup(data, false);
}

void Widget::retryPopupBox(QMap<QString, QVariant> data, QString msg) {
  firstMessageSeen = false;
  qDebug() << "endTransmission retry" << msg;
  showPopup(data, true);
}

// Turns the progress window into a result popup for both the notice and the retry, which differ in
// button text, enabling key and popupKind. More successes than files closes the window instead.
void Widget::showPopup(const QMap<QString, QVariant>& data, bool retry) {
  auto scaled = [this](int base) { return static_cast<int>(base * scaleFactor); };
  const qint32 fileNumber = Int32(data, "fileNumber");
  const qint32 successFile = Int32(data, "successFile");
  if (fileNumber < successFile) {
    mCloseWin();
    if (!retry) qDebug() << "notice endTransmission!";
    return;
  }
  // Set before the text, because the alignment below is chosen from the label's new width.
  ui->percentLabel->setGeometry(scaled(57), scaled(100), scaled(248), scaled(40));
  ui->optLabel->setGeometry(scaled(57), scaled(56), scaled(248), scaled(41));
  const QString failed = QString::number(static_cast<qint64>(fileNumber) - successFile);
  QString title;
  // For 5 files, 0 successes gives a title with 5 failures, and 3 successes one with 3 successes
  // and 2 failures. Equal counts leave the title empty, so both labels keep their earlier text.
  if (successFile == 0) title = failed + QString::fromUtf8(" 个文件传输失败");
  else if (successFile != fileNumber)
    title = QString::number(successFile) + QString::fromUtf8(" 个文件传输成功，") + failed +
            QString::fromUtf8(" 个文件传输失败");
  if (!title.isEmpty()) {
    ui->optLabel->setText(title);
    const QString reason = Text(data, "failureReason");
    ui->percentLabel->setText(reason);
    const int textWidth = QFontMetrics(ui->percentLabel->font()).boundingRect(reason).width();
    // A reason wider than the label is aligned left so that its beginning stays in view.
    ui->percentLabel->setAlignment(textWidth > ui->percentLabel->width() ? Qt::AlignLeft : Qt::AlignCenter);
  }
  if (ui->percentLabel->isHidden()) ui->percentLabel->show();
  ui->cancelButton->hide();
  if (ui->cancelButton_2->isHidden()) ui->cancelButton_2->show();
  // The second button takes over the full width as the popup's only button.
  ui->cancelButton_2->setGeometry(scaled(57), scaled(166), scaled(248), scaled(36));
  ui->cancelButton_2->setText(QString::fromUtf8(retry ? "重试" : "知道了"));
  // The key's value decides whether the button works: 0 leaves it visible but disabled and faded.
  const bool enabled = Int32(data, retry ? "retry" : "notice") != 0;
  ui->cancelButton_2->setEnabled(enabled);
  ui->cancelButton_2->setStyleSheet(enabled ? kBlueStyle : kFadedStyle);
  // Read by the button's click handler and by keyPressEvent to decide what the answer means.
  popupKind = retry ? kPopupRetry : kPopupNotice;
  ui->percentLabel_2->hide();
  ui->progressBar->hide();
}

void Widget::on_cancelButton_2_clicked() {
  // The end is set: the answer has been given.
  if (ending || closed) return;
  if (popupKind == kPopupRetry) {
    qDebug() << "retry position retry";
    if (connectorMode() && sendDirect == "1") emit sigSendIpcMsg(peerName, kReplyRetry);
    // The window is only hidden and no end is set, so messages of the retried transfer are not
    // dropped on that account.
    hide();
    return;
  }
  qDebug() << "key position knew" << popupKind;
  // The paste display's second button also lands here, as popupKind starts out as "knew" and not
  // as a retry.
  if (transferKind == kKindSuper) {
    sendReply(kReplyUnderstood, false);
    // As for the cancel answer: the worker hands the reply on before the connector closes.
    endAfter(kReplyWaitMs, [this] {
      emit sigSendIpcClose();
      close();
    });
    return;
  }
  hide();
  qDebug() << "click button'knew'!";
  // No reply is sent on this path, so the channels can be closed without a wait.
  closeChannels();
  close();
}

void Widget::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    qDebug() << "keyPress Key_Enter || Key_Return";
    // Return answers only a visible retry popup. In other states the key is swallowed, so it
    // cannot cancel a transfer by accident.
    if (popupKind == kPopupRetry && ui->cancelButton_2->isVisible()) {
      qDebug() << "cancelButton_2 isVisible";
      // The signal itself, so a disabled button still retries.
      emit ui->cancelButton_2->clicked();
    }
    return;
  }
  QWidget::keyPressEvent(event);
}

