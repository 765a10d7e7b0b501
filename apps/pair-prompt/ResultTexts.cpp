/*
 * Builds the Chinese texts that describe an offer and its outcome, and sends the matching usage
 * events. CountsOf reduces a task to its counts, WithCountSummary words them, and ComposeResult
 * combines that wording with the success and failure numbers into title and text. One table of
 * kinds drives the counting, the units and the choice of the partial-failure text, so they stay in
 * step.
 */
#include "apps/pair-prompt/ResultTexts.h"

#include <QFileInfo>

#include <json/json.h>

#include "apps/pair-prompt/UsageReport.h"

namespace PairPrompt {

namespace {

const char* const kResultEvent = "W688|10058";

// Event values of the three outcomes.
constexpr int kAllReceived = 1;
constexpr int kPartlyFailed = 2;
constexpr int kNoneReceived = 3;

// The member pointer lets one loop read any count. Each unit ends in a separator that
// WithCountSummary cuts off again.
struct Kind {
  int OfferCounts::*count;
  const char* unit;     // of the count summary
  const char* partial;  // text of a partial failure when it is the offer's only kind
};

// Summary order; the others kind has no partial text of its own (it takes the files pattern).
const Kind kKinds[] = {
    {&OfferCounts::othersCount, "个文件、", nullptr},
    {&OfferCounts::imageCount, "张图片、", "已接收%1向您发送的%2个图片,已存储至%3,%4个图片接收失败。"},
    {&OfferCounts::videoCount, "个视频、", "已接收%1向您发送的%2个视频,已存储至%3,%4个视频接收失败。"},
    {&OfferCounts::documentsCount, "个文档、", "已接收%1向您发送的%2个文档,已存储至%3,%4个文档接收失败。"},
    {&OfferCounts::audioCount, "首音乐、", "已接收%1向您发送的%2个音乐,已存储至%3,%4个音乐接收失败。"},
};
// Placeholders here and in the table share one order: sender, received, folder, failed.
const char* const kFilesPartial = "已接收%1向您发送的%2个文件,已存储至%3,%4个文件接收失败。";

int PresentKinds(const OfferCounts& counts) {
  int present = 0;
  for (const Kind& kind : kKinds) present += counts.*kind.count > 0 ? 1 : 0;
  return present;
}

QString StoragePath(const QStringList& files, const QString& downloadPath) {
  // Only the first file is looked at: "/a/b/c.jpg" gives "/a/b", wherever the others lie.
  if (files.isEmpty()) return downloadPath;
  // The folder of the first file: "." for a bare name, never a trailing separator but the root's.
  return QFileInfo(files.first()).path();
}

}  // namespace

OfferCounts CountsOf(const TaskInfo& task) {
  OfferCounts counts;
  counts.fileCount = task.fileCount;
  counts.othersCount = task.othersCount;
  counts.imageCount = task.imageCount;
  counts.videoCount = task.videoCount;
  counts.documentsCount = task.documentsCount;
  counts.audioCount = task.audioCount;
  return counts;
}

// A single kind is named with its own unit, so 3 images read "3张图片". With several kinds the
// offer's fileCount is used under the general word for files, not a sum of the kinds.
QString WithCountSummary(const QString& text, const OfferCounts& counts) {
  QString out = text;
  if (PresentKinds(counts) <= 1) {
    for (const Kind& kind : kKinds)
      if (counts.*kind.count > 0) out += QString::number(counts.*kind.count) + QString::fromUtf8(kind.unit);
  } else {
    out += QString::number(counts.fileCount) + QString::fromUtf8("个文件、");
  }
  out.chop(1);
  return out;
}

// Besides filling the texts, each call sends one result event.
void ComposeResult(const QString& senderName, const OfferCounts& counts, const QStringList& files, int success,
                   int failure, const QString& downloadPath, const QString& fileTypeText, QString& title,
                   QString& text, bool& withFiles) {
  const QString phrase = WithCountSummary(QString::fromUtf8("接收%1向您发送的").arg(senderName), counts);
  int result = kAllReceived;
  QString eventFileType = fileTypeText;
  // Tested first, so zero successes count as nothing received whatever the failure number is.
  // withFiles keeps the caller's value, and the cleared type leaves file_type out of the event.
  if (success == 0) {
    title = QString::fromUtf8("接收失败");
    text = QString::fromUtf8("未能") + phrase + QString::fromUtf8("。");
    result = kNoneReceived;
    eventFileType.clear();
  } else if (failure > 0) {
    title = QString::fromUtf8("接收完成,部分失败");
    const char* pattern = nullptr;
    // A kind's own wording is used only when it is the sole kind: 4 offered images with 3 received
    // and 1 failed take the image pattern, but adding a video switches to the files pattern.
    if (PresentKinds(counts) >= 2 || counts.othersCount > 0) {
      pattern = kFilesPartial;
    } else {
      for (const Kind& kind : kKinds)
        if (kind.partial && counts.*kind.count > 0) pattern = kind.partial;
    }
    if (pattern) {
      // All four values go in at once, so a "%2" inside a sender name stays as it is.
      text = QString::fromUtf8(pattern).arg(senderName, QString::number(success), StoragePath(files, downloadPath),
                                            QString::number(failure));
    }
    withFiles = true;
    result = kPartlyFailed;
  } else {
    title = QString::fromUtf8("接收成功");
    // arg() applies to the last literal alone, so the sender name inside phrase is not scanned for
    // placeholders.
    text = QString::fromUtf8("已") + phrase + QString::fromUtf8(",已存储至%1。").arg(StoragePath(files, downloadPath));
    withFiles = true;
  }
  SendValueEvent(kResultEvent, "result", eventFileType, result);
}

// The key becomes the JSON member that holds the value, as in {"result": 2}; ProgressWindow's
// button events also pass through here, with an empty type.
void SendValueEvent(const QString& eventId, const QString& key, const QString& fileTypeText, int value) {
  Json::Value members(Json::objectValue);
  members[key.toStdString()] = value;
  if (!fileTypeText.isEmpty()) members["file_type"] = fileTypeText.toStdString();
  SendUsageEvent(eventId.toStdString(), members);
}

}  // namespace PairPrompt
