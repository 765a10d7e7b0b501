#pragma once
#include <QString>
#include <QStringList>

#include "apps/pair-prompt/ShareRecords.h"

namespace PairPrompt {

// The counts of an offer that its texts are built from.
struct OfferCounts {
  int fileCount = 0;
  int othersCount = 0;
  int imageCount = 0;
  int videoCount = 0;
  int documentsCount = 0;
  int audioCount = 0;
};

// The kind counts of an offer.
OfferCounts CountsOf(const TaskInfo& task);

// Appends the count summary to text: each present kind (count above 0) with its unit when at most
// one kind is present, else the file count with "个文件、"; then the text's last character goes.
QString WithCountSummary(const QString& text, const OfferCounts& counts);

// What the end of a download tells the user. The title is always replaced; the text is kept only
// for a partial failure of an offer without any present kind; withFiles becomes true when at least
// one file arrived. Sends the outcome as one "W688|10058" event.
void ComposeResult(const QString& senderName, const OfferCounts& counts, const QStringList& files, int success,
                   int failure, const QString& downloadPath, const QString& fileTypeText, QString& title,
                   QString& text, bool& withFiles);

// One usage event whose value holds key with value and, when fileTypeText is not empty,
// "file_type" with it.
void SendValueEvent(const QString& eventId, const QString& key, const QString& fileTypeText, int value);

}  // namespace PairPrompt
