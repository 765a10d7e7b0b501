#pragma once
// The plain records of a share session: one offer of the phone, its files, the status reported
// back to the phone and the session's command-line parameters.
#include <QList>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

class QJsonObject;

// One expected file of an offer.
struct FileEntry {
  QString mimeType;
  QString name;    // matched against the last component of each name in the download stream
  qint64 size = 0; // exactly this many bytes of the stream belong to the file
};

// One offer of the phone (a task, named by its task id).
struct TaskInfo {
  QString id;
  QString senderId;
  QString senderName;  // an 11-character name is stored masked (first six, "**", last three)
  QString fileName;
  QString mimeType;
  qint32 fileCount = 0;
  qint64 totalSize = 0;
  qint32 thumbnail_width = 0;
  qint32 thumbnail_height = 0;
  QString thumbnail;
  qint32 audioCount = 0;
  qint32 audioSize = 0;
  qint32 documentSize = 0;
  qint32 documentsCount = 0;
  qint32 imageCount = 0;
  qint32 imageSize = 0;
  qint32 othersCount = 0;
  qint32 othersSize = 0;
  qint32 senderDeviceType = 0;
  qint32 senderSameAccount = 0;
  qint32 videoCount = 0;
  qint32 videoSize = 0;
  QList<FileEntry> files;
};

// What the session reports to the phone about an offer ("type" on the wire).
enum OlmarShare_Status {
  ShareSuccess = 1,
  ShareFailed = 2,
  ShareCancelled = 3,
};

// The session parameters of mode "2", taken from the command line.
struct OlmarShareParam {
  QString firstText;
  QString secondText;
  bool same = false;
  QString storageDir;
  qint32 number = 0;
};

Q_DECLARE_METATYPE(TaskInfo)
Q_DECLARE_METATYPE(OlmarShare_Status)

namespace PairPrompt {

// The offer's JSON object as a record, by the conversion rules: numbers of the wrong kind or
// range, texts that are not strings and a missing "file" array all give the empty value.
TaskInfo TaskInfoFromJson(const QJsonObject& offer);
// The stored form of a sender name.
QString MaskSenderName(const QString& name);
// Registers TaskInfo and OlmarShare_Status under their names for queued connections; any
// number of calls.
void RegisterShareMetaTypes();

}  // namespace PairPrompt
