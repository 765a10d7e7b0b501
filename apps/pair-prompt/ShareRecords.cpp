/*
 * Turns the JSON of an offer into plain records without ever failing: a member of the wrong type
 * or range becomes 0 or an empty text. TaskInfoFromJson reads each member through the small
 * converters, masks the sender's name on the way in and appends one FileEntry per array element.
 * Rejecting bad offers is left to the caller, which has to check the JSON first.
 */
#include "apps/pair-prompt/ShareRecords.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QVector>

#include <cmath>
#include <limits>

namespace PairPrompt {

namespace {

constexpr int kMaskedNameLength = 11;
constexpr int kMaskKeepFront = 6;
constexpr int kMaskKeepBack = 3;

// A whole number within the 32-bit range, else 0.
qint32 Int32Of(const QJsonValue& value) {
  if (!value.isDouble()) return 0;
  const double d = value.toDouble();
  // 3.5 gives 0 here, not 3; Int64Of cuts the fraction instead.
  if (!std::isfinite(d) || d != std::trunc(d)) return 0;
  // A cast of an out-of-range double to an integer is undefined, so the bounds are tested first.
  if (d < std::numeric_limits<qint32>::min() || d > std::numeric_limits<qint32>::max()) return 0;
  return static_cast<qint32>(d);
}

// The number with its fraction cut towards zero; 0 for a non-number or one no 64-bit count holds.
qint64 Int64Of(const QJsonValue& value) {
  if (!value.isDouble()) return 0;
  // 1.9 becomes 1 and -1.9 becomes -1. A NaN or infinity passes through trunc and is caught by the
  // test below.
  const double d = std::trunc(value.toDouble());
  // 2^63 itself is not representable: the bound is exclusive.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(d) || d >= kLimit || d < -kLimit) return 0;
  return static_cast<qint64>(d);
}

QString TextOf(const QJsonValue& value) { return value.isString() ? value.toString() : QString(); }

FileEntry FileEntryOf(const QJsonValue& element) {
  FileEntry entry;
  // A non-object element still yields an entry, with empty texts and size 0, so the list keeps the
  // length and order of the array.
  if (!element.isObject()) return entry;
  const QJsonObject o = element.toObject();
  entry.mimeType = TextOf(o.value("mimeType"));
  entry.name = TextOf(o.value("name"));
  entry.size = Int64Of(o.value("size"));
  return entry;
}

}  // namespace

QString MaskSenderName(const QString& name) {
  // Characters, not UTF-16 units: a name with a character outside the BMP is counted once.
  const QVector<uint> chars = name.toUcs4();
  // Names of another length are returned unchanged, which also guarantees that the front and back
  // parts below lie within the array.
  if (chars.size() != kMaskedNameLength) return name;
  // "abcdefghijk" becomes "abcdef**ijk"; the two characters in between are lost.
  return QString::fromUcs4(chars.constData(), kMaskKeepFront) + "**" +
         QString::fromUcs4(chars.constData() + kMaskedNameLength - kMaskKeepBack, kMaskKeepBack);
}

TaskInfo TaskInfoFromJson(const QJsonObject& offer) {
  TaskInfo task;
  task.id = TextOf(offer.value("id"));
  task.senderId = TextOf(offer.value("senderId"));
  // Masked before it is stored, so users of the record see the masked form.
  task.senderName = MaskSenderName(TextOf(offer.value("senderName")));
  task.fileName = TextOf(offer.value("fileName"));
  task.mimeType = TextOf(offer.value("mimeType"));
  task.fileCount = Int32Of(offer.value("fileCount"));
  task.totalSize = Int64Of(offer.value("totalSize"));
  task.thumbnail_width = Int32Of(offer.value("thumbnail_width"));
  task.thumbnail_height = Int32Of(offer.value("thumbnail_height"));
  task.thumbnail = TextOf(offer.value("thumbnail"));
  // A missing or non-object member reads as an empty object: every count stays 0.
  const QJsonObject more = offer.value("olmarOptionalParams").toObject();
  task.audioCount = Int32Of(more.value("audioCount"));
  // The sizes per kind are 32-bit, unlike totalSize: a value above 2147483647 is stored as 0.
  task.audioSize = Int32Of(more.value("audioSize"));
  task.documentSize = Int32Of(more.value("documentSize"));
  task.documentsCount = Int32Of(more.value("documentsCount"));
  task.imageCount = Int32Of(more.value("imageCount"));
  task.imageSize = Int32Of(more.value("imageSize"));
  task.othersCount = Int32Of(more.value("othersCount"));
  task.othersSize = Int32Of(more.value("othersSize"));
  task.senderDeviceType = Int32Of(more.value("senderDeviceType"));
  task.senderSameAccount = Int32Of(more.value("senderSameAccount"));
  task.videoCount = Int32Of(more.value("videoCount"));
  task.videoSize = Int32Of(more.value("videoSize"));
  const QJsonValue files = offer.value("file");
  if (files.isArray())
    for (const QJsonValue& element : files.toArray()) task.files.append(FileEntryOf(element));
  return task;
}

void RegisterShareMetaTypes() {
  qRegisterMetaType<TaskInfo>("TaskInfo");
  qRegisterMetaType<OlmarShare_Status>("OlmarShare_Status");
}

}  // namespace PairPrompt
