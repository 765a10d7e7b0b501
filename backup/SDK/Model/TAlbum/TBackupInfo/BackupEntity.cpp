/*
 * Keeps the backup state of one device and turns it into a table row, a JSON progress message and
 * log text. Init starts a new record, ResetNumber clears the counts while keeping its identity,
 * and the row reader restores a stored one. The table is updated by DeviceName, so that name has
 * to stay the same between the insert and later updates. Two fields, backupIndex and
 * isDownloadThumb, exist in memory and in the message but not in the table.
 */
#include "backup/SDK/Model/TAlbum/TBackupInfo/BackupEntity.h"

#include <cstdlib>

#include <json/json.h>

#include "backup/SDK/Common/Clock.h"
#include "backup/SDK/Common/CommonFunc.h"
#include "backup/SDK/Common/JsonWriter.h"
#include "base/LogHeader.h"
#include "base/SFormat.h"
#include "base/SqlText.h"
#include "base/Uuid.h"

namespace TBackup {

namespace {

// Turns "12ab-34cd" into "12ab34cd"; Init uses it so that Uuid is stored as plain hex digits.
std::string WithoutDashes(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (c != '-') out += c;
  return out;
}

}  // namespace

void BackupEntity::Init(const std::string& deviceName) {
  Id = 0;
  DeviceName = deviceName;
  OpenID = kBlank;
  Uuid = WithoutDashes(SystemTool::Uuid::ToString(SystemTool::Uuid::GenerateByRandom()));
  LastBackupTime = 0;
  IsFinish = 0;
  StartTime = NowMs();
  // Copied from StartTime instead of reading the clock again, so a new record starts with a
  // duration of exactly 0.
  EndTime = StartTime;
  IndexBackup = 0;
  backupIndex = 0;
  UnBackupCnt = 0;
  HasBackupCnt = 0;
  TotalFileCnt = 0;
  Status = kStatusNoBackup;
  ErrCode = 0;
  ErrMsg = kBlank;
  isDownloadThumb = false;
}

// Device, Uuid, times, status and error stay as they are, so the record can count afresh without
// becoming a new one.
void BackupEntity::ResetNumber() {
  isDownloadThumb = false;
  IndexBackup = 0;
  backupIndex = 0;
  UnBackupCnt = 0;
  HasBackupCnt = 0;
  TotalFileCnt = 0;
}

// Id is left out, as are the two fields that live in memory only. IndexBackup is the index that is
// stored; backupIndex is a separate member that goes into the message.
std::string BackupEntity::GetInsertSQL() {
  return SFormat(
      "insert into {0} (DeviceName, OpenID, Uuid, LastBackupTime, IsFinish, StartTime, EndTime, IndexBackup, "
      "UnBackupCnt, HasBackupCnt, TotalFileCnt, Status, ErrCode, ErrMsg) values ( {1}, {2}, {3}, {4}, {5}, "
      "{6}, {7}, {8}, {9}, {10}, {11}, {12}, {13}, {14});",
      std::string(DBTableName), SystemTool::SqlText::Literal(DeviceName), SystemTool::SqlText::Literal(OpenID), SystemTool::SqlText::Literal(Uuid),
      LastBackupTime, IsFinish, StartTime, EndTime, IndexBackup, UnBackupCnt, HasBackupCnt, TotalFileCnt, Status,
      ErrCode, SystemTool::SqlText::Literal(ErrMsg));
}

// DeviceName comes last, as the condition, and is not itself set; a device without a row is not
// added by this.
std::string BackupEntity::GetUpdateSQL() {
  return SFormat(
      "update {0} set OpenID = {1}, Uuid = {2}, LastBackupTime = {3}, IsFinish = {4}, StartTime = {5}, "
      "EndTime = {6}, IndexBackup = {7}, UnBackupCnt = {8}, HasBackupCnt = {9}, TotalFileCnt = {10}, Status = {11}, "
      "ErrCode = {12}, ErrMsg = {13} where DeviceName = {14};",
      std::string(DBTableName), SystemTool::SqlText::Literal(OpenID), SystemTool::SqlText::Literal(Uuid), LastBackupTime, IsFinish, StartTime,
      EndTime, IndexBackup, UnBackupCnt, HasBackupCnt, TotalFileCnt, Status, ErrCode, SystemTool::SqlText::Literal(ErrMsg),
      SystemTool::SqlText::Literal(DeviceName));
}

std::string BackupEntity::GetPartialSelect() {
  return SFormat(
      "select Id, DeviceName, OpenID, Uuid, LastBackupTime, IsFinish, StartTime, EndTime, IndexBackup, UnBackupCnt, "
      "HasBackupCnt, TotalFileCnt, Status, ErrCode, ErrMsg from {0} ",
      std::string(DBTableName));
}

// Positions follow GetPartialSelect, where Id comes first. A short row leaves the record
// unchanged, and backupIndex and isDownloadThumb are not touched in either case.
bool BackupEntity::FormattingBackupEntity(const std::vector<std::string>& row) {
  if (row.size() < kSelectColumns) {
    OLOG_ERROR("backup row holds %1% of %2% columns", row.size(), kSelectColumns);
    return false;
  }
  Id = std::atoi(row[0].c_str());
  DeviceName = row[1];
  OpenID = row[2];
  Uuid = row[3];
  LastBackupTime = std::strtoull(row[4].c_str(), nullptr, 10);
  IsFinish = std::atoi(row[5].c_str());
  StartTime = std::atoll(row[6].c_str());
  EndTime = std::atoll(row[7].c_str());
  IndexBackup = std::atoi(row[8].c_str());
  UnBackupCnt = std::atoi(row[9].c_str());
  HasBackupCnt = std::atoi(row[10].c_str());
  TotalFileCnt = std::atoi(row[11].c_str());
  Status = std::atoi(row[12].c_str());
  ErrCode = std::atoi(row[13].c_str());
  // An empty column becomes kBlank, the same value Init gives a record without an error.
  ErrMsg = row[14].empty() ? std::string(kBlank) : row[14];
  return true;
}

std::string BackupEntity::ToMsgString() {
  // The cap is written to the member, so building a message also changes the record: 12 done of 10
  // becomes 10, and a later update stores 10.
  if (HasBackupCnt > TotalFileCnt) HasBackupCnt = TotalFileCnt;
  Json::Value payload(Json::objectValue);
  payload["backupIndex"] = backupIndex;
  payload["deviceName"] = DeviceName;
  payload["errorCode"] = ErrCode;
  payload["errorMsg"] = ErrMsg;
  payload["hasBackupCount"] = HasBackupCnt;
  payload["isDownloadThumb"] = isDownloadThumb;
  payload["lastBackupTime"] = static_cast<Json::UInt64>(LastBackupTime);
  payload["status"] = Status;
  payload["totalFileCount"] = TotalFileCnt;
  payload["unBackupCount"] = UnBackupCnt;
  return WriteJson(payload);
}

std::string BackupEntity::ToString() {
  return SFormat(
      "id:{0} deviceName:{1} openid:{2} uuid:{3} lastbackuptime:{4} isFinished:{5} startTime:{6} endTime:{7} "
      "index:{8} unBackupCnt:{9} hasBackupCunt:{10} totalFileCnt:{11} status:{12} errCode:{13} errMsg:{14}",
      Id, DeviceName, OpenID, Uuid, LastBackupTime, IsFinish, StartTime, EndTime, IndexBackup, UnBackupCnt,
      HasBackupCnt, TotalFileCnt, Status, ErrCode, ErrMsg);
}

// Shows the counts as they stand, without the cap that ToMsgString applies, so the done count may
// exceed the total here.
std::string BackupEntity::Progress() {
  return SFormat("index:{0} unBackupCnt:{1} hasBackupCunt:{2} totalFileCnt:{3}", IndexBackup, UnBackupCnt,
                 HasBackupCnt, TotalFileCnt);
}

}  // namespace TBackup
