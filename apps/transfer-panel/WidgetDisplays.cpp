// The drag and paste displays, the finished texts and the loading animation.
#include "apps/transfer-panel/Widget.h"

#include <QDebug>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QWebSocket>

#include "apps/transfer-panel/ImageAnimation.h"
#include "apps/transfer-panel/IpcWorker.h"
#include "apps/transfer-panel/WidgetTexts.h"
#include "ui_Widget.h"

using namespace widgetdetail;

// Picks the unit from total alone, so both halves of the text and the bar always share it. With
// total at 5000 bytes and proportion at 2500, the KB branch divides both by kKiB and shows "2 KB/4
// KB", the bar at 2 of 4. From kMiB up, the text keeps two decimals while the bar counts whole
// units, clamped to the int range the bar takes.
void Widget::showSizeProgress(qint64 proportion, qint64 total, bool setMaximum) {
  QString text;
  int maximum = 0;
  int value = 0;
  if (total < kKiB) {
    const qint32 a = static_cast<qint32>(proportion);
    const qint32 t = static_cast<qint32>(total);
    text = QString::number(a) + " B/" + QString::number(t) + " B";
    maximum = t;
    value = a;
  } else if (total < kMiB) {
    const qint32 a = static_cast<qint32>(proportion);
    const qint32 t = static_cast<qint32>(total);
    text = QString::number(a / kKiB) + " KB/" + QString::number(t / kKiB) + " KB";
    maximum = static_cast<int>(t / kKiB);
    value = ClampToInt(a / kKiB);
  } else {
    text = QString::number(static_cast<double>(proportion) / kMiB, 'f', 2) + " MB/" +
           QString::number(static_cast<double>(total) / kMiB, 'f', 2) + " MB";
    maximum = ClampToInt(total / kMiB);
    value = ClampToInt(proportion / kMiB);
  }
  ui->percentLabel_2->setText(text);
  // The maximum has to be set before the value, because QProgressBar ignores a value outside its
  // current range. A caller that passes false relies on the earlier maximum still being in the
  // same unit as this total.
  if (setMaximum) ui->progressBar->setMaximum(maximum);
  ui->progressBar->setValue(value);
}

void Widget::reportResult(const QMap<QString, QVariant>& data) {
  // A drag transfer can be found finished by a running message as well as by an end message. Only
  // the first result is tracked.
  if (resultReported) return;
  resultReported = true;
  TransmissionPopup record;
  // Either test is enough for 1: all files counted as successful, or all bytes arrived. With 5
  // files, 3 successes and 900 of 1000 bytes the record gets 0; with 1000 of 1000 bytes it gets 1
  // despite the file counts.
  record.endReason = (Int32(data, "fileNumber") == Int32(data, "successFile") ||
                      Int64(data, "fileProportion") >= Int64(data, "fileSize"))
                         ? 1
                         : 0;
  TrackEvent(TransmissionPopup::kKind, record);
}

// Handles one message per call, in three stages chosen by its progress: start lays out the
// display, running updates it and may set the end, and end picks a popup, a delayed close or a
// summary. Any other progress value is ignored once the display has started.
void Widget::dragDownwardProgression(QMap<QString, QVariant> data, QString msg) {
  auto scaled = [this](int base) { return static_cast<int>(base * scaleFactor); };
  const QString progress = Text(data, "progress");
  const qint32 fileNumber = Int32(data, "fileNumber");
  const qint32 successFile = Int32(data, "successFile");
  const qint64 proportion = Int64(data, "fileProportion");
  const qint64 total = Int64(data, "fileSize");
  const QString countTitle = QString::fromUtf8("正在传输 ") + QString::number(fileNumber) + QString::fromUtf8(" 个文件");

  // The first message takes this branch whatever its progress says, so a display joined midway
  // still gets its button, texts and bar maximum. The return means that message does nothing
  // beyond the layout.
  if (progress == kStart || !dragStarted) {
    qDebug() << "ReceiveDataProcessing:" << msg;
    if (ui->percentLabel->isVisible()) ui->percentLabel->hide();
    if (ui->progressBar->isHidden()) ui->progressBar->show();
    if (ui->percentLabel_2->isHidden()) ui->percentLabel_2->show();
    dragStarted = true;
    ui->optLabel->setText(countTitle);
    ui->cancelButton->show();
    ui->cancelButton->setGeometry(scaled(57), scaled(166), scaled(248), scaled(36));
    ui->cancelButton->setText(QString::fromUtf8("取消传输"));
    ui->cancelButton_2->hide();
    showSizeProgress(proportion, total, true);
    return;
  }
  if (progress == kRunning) {
    ui->optLabel->setText(countTitle);
    // The maximum from the start layout is kept; only the value and the text move.
    showSizeProgress(proportion, total, false);
    // Bytes or file count can finish the transfer here. The count test compares two members, not
    // the fileNumber of this message.
    if (proportion >= total || downloadSuccessCount == lastFileNumber) {
      qDebug() << "startLoadingAnimation:" << msg;
      qDebug() << "equal size, window closed!";
      reportResult(data);
      endAfter(kEndWaitMs);
    }
    return;
  }
  if (progress != kEnd) return;

  qDebug() << "endTransmission:" << msg;
  transmissionEnded = true;
  // Reported ahead of the branches below, so every way of ending has its result tracked.
  reportResult(data);
  // With the loading animation started, neither popup nor summary is shown; the window just closes
  // after the wait.
  if (animationStarted) {
    endAfter(kEndWaitMs);
    return;
  }
  const bool failed = data.contains("failureReason");
  // Only the presence of the key is tested here; showPopup reads its value to enable the button.
  // Retry is checked before notice, so a message carrying both offers the retry.
  if (failed && data.contains("retry") && fileNumber != successFile) {
    retryPopupBox(data, msg);
    return;
  }
  if (failed && data.contains("notice") && fileNumber != successFile) {
    noticePopupBox(data, msg);
    return;
  }
  // For kSceneSuite the transfer counts as finished even when the file counts differ, so the
  // failure summary below is skipped.
  if (fileNumber == successFile || Text(data, "module") == kSceneSuite || clientApp == kSceneSuite) {
    // A shortfall of kShortfallLimit or more is drawn as total of total; a smaller one is shown as
    // reported.
    if (total - proportion >= kShortfallLimit) showSizeProgress(total, total, false);
    else showSizeProgress(proportion, total, false);
    endAfter(kEndWaitMs);
    return;
  }
  if (fileNumber < successFile) {
    endAfter(kEndWaitMs);
    return;
  }
  ui->optLabel->setText(QString::fromUtf8("传输完成"));
  // Here fileNumber is greater than successFile, as the equal and smaller cases have returned. For
  // 5 files with 3 successes the text names 3 successes and 2 failures; with no success it names
  // the failures alone. Widening to 64 bits first keeps the subtraction from overflowing.
  const QString failures = QString::number(static_cast<qint64>(fileNumber) - successFile) +
                           QString::fromUtf8(" 个文件传输失败。");
  ui->percentLabel->setText(successFile == 0 ? failures
                                             : QString::number(successFile) + QString::fromUtf8(" 个文件传输成功，") +
                                                   failures);
  ui->percentLabel->show();
  // No end is set on this path: the window stays up with its button so the user can read the
  // summary.
  showKnowButton();
}

// The paste display. Unlike the drag display it never infers the end from the byte counts: only an
// end message closes it, at once through mCloseWin and without a tracked result or popup.
void Widget::superDownwardProgression(QMap<QString, QVariant> data) {
  auto scaled = [this](int base) { return static_cast<int>(base * scaleFactor); };
  const QString progress = Text(data, "progress");
  const qint64 proportion = Int64(data, "fileProportion");
  const qint64 total = Int64(data, "fileSize");
  if (progress == kStart) {
    ui->optLabel->setText(QString::fromUtf8("正在粘贴在“") + Text(data, "numberName") +
                          QString::fromUtf8("”中复制的内容"));
    ui->cancelButton->show();
    ui->cancelButton->setGeometry(scaled(57), scaled(166), scaled(120), scaled(36));
    ui->cancelButton->setText(QString::fromUtf8("取消粘贴"));
    ui->cancelButton_2->show();
    // Two buttons of 120 with a gap of 8 cover 57 to 305, the same span as the drag display's
    // single button of 248.
    ui->cancelButton_2->setGeometry(scaled(185), scaled(166), scaled(120), scaled(36));
    showSizeProgress(proportion, total, true);
    ui->percentLabel->hide();
  } else if (progress == kRunning) {
    // Totals under kKiB renew the maximum with each running message; larger ones keep the maximum
    // of the start message.
    showSizeProgress(proportion, total, total < kKiB);
  } else if (progress == kEnd) {
    transmissionEnded = true;
    mCloseWin();
  }
}

// Draws the bar and text as full from lastFileSize, whatever the last proportion was. A size of
// 5000 bytes gives "4/4KB" with the bar at 4 of 4.
void Widget::progressCompleted() {
  qDebug() << "progressCompleted";
  const qint64 t = lastFileSize;
  int amount = 0;
  if (t < kKiB) {
    amount = static_cast<int>(t);
    ui->percentLabel_2->setText(QString::number(t) + "/" + QString::number(t) + "B");
  } else if (t < kMiB) {
    amount = static_cast<int>(t / kKiB);
    ui->percentLabel_2->setText(QString::number(amount) + "/" + QString::number(amount) + "KB");
  } else {
    amount = ClampToInt(t / kMiB);
    const QString m = QString::number(static_cast<double>(t) / kMiB, 'f', 2);
    ui->percentLabel_2->setText(m + "/" + m + "MB");
  }
  ui->progressBar->setMaximum(amount);
  ui->progressBar->setValue(amount);
}

void Widget::startLoadingAnimation() {
  // The finished texts stay for one end wait before what follows them.
  const bool completedFirst = lastFileProportion != lastFileSize;
  if (completedFirst) progressCompleted();
  if (clientApp == kPartnerClientApp) {
    // The partner application gets no animation. If the finished texts were just drawn, the close
    // waits 800 ms instead of 400.
    endAfter(completedFirst ? 2 * kEndWaitMs : kEndWaitMs);
    return;
  }
  if (completedFirst) {
    // The window is the timer's context object, so the call is dropped if the window is destroyed
    // first.
    QTimer::singleShot(kEndWaitMs, Qt::PreciseTimer, this, &Widget::showLoadingAnimation);
    return;
  }
  showLoadingAnimation();
}

void Widget::showLoadingAnimation() {
  // The end may have been set, or the window closed, while the timer was running.
  if (ending || closed) return;
  ui->optLabel->setText(QString::fromUtf8("正在保存文件至电脑"));
  ui->cancelButton->hide();
  ui->percentLabel_2->hide();
  ui->progressBar->hide();
  // A repeated call restores the layout above but never creates a second animation.
  if (animationMade) return;
  animationMade = true;
  loadingAnimation = new ImageAnimation(this);
  loadingAnimation->setAnimation(kAnimationFrames, kAnimationIntervalMs);
  const int side = static_cast<int>(kAnimationSide * scaleFactor);
  // Centres the scaled square: in a window 400 wide, a scaled side of 100 gives x = 150.
  loadingAnimation->setGeometry(static_cast<int>((width() - kAnimationSide * scaleFactor) / 2),
                                static_cast<int>((height() - kAnimationSide * scaleFactor) / 2), side, side);
  loadingAnimation->raise();
  // A child created after its parent is shown stays hidden until it is shown itself.
  loadingAnimation->show();
  loadingAnimation->start();
}

// Does nothing before the animation exists. The object is kept, and showLoadingAnimation does not
// start it again.
void Widget::stopLoadingAnimation() {
  if (loadingAnimation) loadingAnimation->stop();
}

