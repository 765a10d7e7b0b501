/*
 * Decides, for one Sync item, what has to be done locally or in the cloud. UpdateSyncStatus turns
 * a status into an operation code, and CloudToLocal uses it on both sides of a matched pair to
 * choose which copy wins. The codes and the identity fields guid, cloudVersion, tableId and _id
 * are changed in place on both objects, so the order of the steps matters. The remaining methods
 * recognise default calendars and hand out an item's data.
 */
#include "Plugins/AgendaWeave/Module/CalendarTableProxy.h"

#include "Plugins/AgendaWeave/Common/CalendarDb.h"
#include "base/CellParse.h"
#include "base/IO/JsonDocument.h"
#include "base/LogHeader.h"

namespace Calendar {

namespace {

using SystemTool::IO::JsonDocument;

struct DefaultCalendarMatch {
  const char* name;
  const char* accountName;
  const char* displayName;
  const char* owner;
};

// Matched in this order; all four values exactly, account type "LOCAL".
const DefaultCalendarMatch kDefaultCalendarMatches[] = {
    {"Local calendar", "Local account", "Local calendar", "Local account"},
    {"Birthday", "Birthday", "Birthday", "Birthday"},
    {"Olmar Anniversary", "Olmar Anniversary", "Olmar Anniversary", "Olmar Anniversary"},
    {"Olmar Days Matter", "Olmar Days Matter", "Olmar Days Matter", "Olmar Days Matter"},
    {"olmar work", "olmar Default", "olmar work", "Local account"},
};

// An operation code is the status times ten plus the side: 1 for local, 2 for cloud. A local
// change with status 2 gives 21, a cloud item with status 3 gives 32. Status 4 is handled apart
// and becomes kCloudDelete.
constexpr int kStatusAdd = 1;
constexpr int kStatusRemove = 4;
constexpr int kStatusDeleted = 3;
constexpr int kCodeTens = 10;
constexpr int kLocalUnit = 1;
constexpr int kCloudUnit = 2;

}  // namespace

CalendarTableProxy::CalendarTableProxy() : m_db(&CalendarDb::GetInstance()) {}

CalendarTableProxy::CalendarTableProxy(CalendarDb& db) : m_db(&db) {}

bool CalendarTableProxy::Parse(JsonDocument item) { return CalendarTableSync::Parse(item); }

bool CalendarTableProxy::Load(const std::vector<std::string>& row) { return FormattingMapping(row); }

bool CalendarTableProxy::UpdateSyncStatus(bool cloud) {
  // An unknown cloud status is only logged: the operation code stays as it was and the result is
  // still true.
  if (cloud) {
    const int value = status.value_or(0);
    if (value >= kStatusAdd && value <= kStatusDeleted)
      operationCode = value * kCodeTens + kCloudUnit;
    else if (value == kStatusRemove)
      operationCode = kCloudDelete;
    else
      OLOG_ERROR("data error, [status:%d, guid:%lld]", value, guid.value_or(0));
    return true;
  }
  // A code already worked out is kept. The first call resets localStatus, so working it out again
  // would find 0 and report that nothing is to be done.
  if (operationCode != 0) return true;
  if (legacy.value_or(0) == 1) {
    operationCode = localStatus.value_or(0) == kStatusDeleted ? kLocalDeleteUnsent : kLocalAdd;
    localStatus = 1;
    return true;
  }
  const int state = localStatus.value_or(0);
  if (state == 0) return false;
  operationCode = state * kCodeTens + kLocalUnit;
  // Without a guid the cloud doesn't know the item yet. A change then has to go up as an addition,
  // and a deletion becomes one that was never sent.
  if (guid.value_or(0) == 0) {
    if (operationCode == kLocalDelete) operationCode = kLocalDeleteUnsent;
    if (operationCode == kLocalUpdate) operationCode = kLocalAdd;
  }
  localStatus = 0;
  return true;
}

bool CalendarTableProxy::CloudToLocal(CalendarTableProxy* local) {
  // With no local counterpart there is nothing to compare, and the cloud's status alone decides.
  if (!local) return UpdateSyncStatus(true);
  matched = true;
  sameContent = contentHash == local->contentHash && moduleData == local->moduleData;
  UpdateSyncStatus(true);
  if (local->operationCode == 0) local->UpdateSyncStatus(false);

  // The cloud's lastUpdate is compared with the local version as numbers. With 100 against 105 the
  // local copy wins and the result is false; with equal numbers the cloud wins.
  if (lastUpdate.value_or(0) < SystemTool::CellParse::ToInt64(local->localVersion.value_or(""))) {
    // The local copy is newer: it goes up under the cloud's identity.
    operationCode = 0;
    // The cloud already has this item, so a pending addition becomes an update. Legacy rows are
    // put back to an addition just below, which is why that test has to come second.
    if (local->operationCode == kLocalAdd) local->operationCode = kLocalUpdate;
    if (local->legacy.value_or(0) == 1) {
      local->localStatus = 0;
      local->operationCode = kLocalAdd;
    }
    local->guid = guid;
    local->cloudVersion = cloudVersion;
    return false;
  }
  // From here the cloud's copy wins: the local change is dropped, and this item takes over the
  // local row's ids so that it is written to that row.
  local->operationCode = 0;
  local->localStatus = 0;
  tableId = local->tableId;
  _id = local->_id;
  // Nothing is applied unless the cloud's version is higher than the stored one. Stored 5 against
  // 5 clears the operation, 5 against 6 keeps it, and a missing cloud version clears it too. The
  // result stays true either way.
  if (!cloudVersion || (local->cloudVersion && *local->cloudVersion >= *cloudVersion)) operationCode = 0;
  return true;
}

// Only the right-hand side is tested for being legacy, so the order of the operands matters: the
// stored row belongs on the right.
bool CalendarTableProxy::operator==(const CalendarTableProxy& other) const {
  if (guid && other.guid && *guid == *other.guid) return true;
  // A legacy row pairs by its content only when both sides have a hash: hash-less rows would
  // otherwise pair with whichever hash-less item came first.
  if (other.legacy.value_or(0) == 1)
    return contentHash && other.contentHash && !contentHash->empty() && *contentHash == *other.contentHash;
  return false;
}

// An empty result means that the item is no known default calendar. Events, items without a hash
// and JSON that can't be read end there, as does a calendar lacking one of the four keys, before
// any value is compared.
std::string CalendarTableProxy::GetDafaultCalendarType() const {
  if (!contentHash || contentHash->empty() || !dataClass || *dataClass == kEventClass || !moduleData) return "";
  std::string error;
  JsonDocument doc = JsonDocument::FromJson(*moduleData, error);
  if (!error.empty()) return "";
  for (const char* key : {"accountName", "accountType", "displayName", "ownerAccout"})
    if (!doc.IsContain(key)) return "";
  const std::string accountName = doc.GetKeyValue("accountName").ToString();
  const std::string accountType = doc.GetKeyValue("accountType").ToString();
  const std::string displayName = doc.GetKeyValue("displayName").ToString();
  const std::string owner = doc.GetKeyValue("ownerAccout").ToString();
  for (const DefaultCalendarMatch& c : kDefaultCalendarMatches)
    if (accountName == c.accountName && accountType == "LOCAL" && displayName == c.displayName && owner == c.owner)
      return c.name;
  return "";
}

DataInfo CalendarTableProxy::GetDataInfo() {
  // The table id is looked up only when it is unset. If it is still missing or empty afterwards,
  // the result carries just the operation.
  if (!tableId) UpdateTableId(*m_db);
  DataInfo info;
  info.operation = appliedOperation;
  if (!tableId || tableId->empty()) return info;
  const std::string& text = *tableId;
  const std::string::size_type bar = text.find('_');
  if (bar == std::string::npos) OLOG_ERROR("localId formate error");
  // The number before the first underscore is the row id, and the rest tells the table:
  // "12_pc_event" gives id 12 and kind 2. Without an underscore the whole text is parsed.
  info.id = SystemTool::CellParse::ToInt32(bar == std::string::npos ? text : text.substr(0, bar));
  if (text.find("calendar") != std::string::npos)
    info.kind = 1;
  else if (text.find("event") != std::string::npos)
    info.kind = 2;
  return info;
}

// Writes one member under its own name, with empty text or 0 for an unset field. A name not listed
// here adds nothing to item, and the result is true all the same.
bool CalendarTableProxy::GetSyncJson(JsonDocument& item, const std::string& name) {
  if (name == "contentHash")
    item.SetKeyValue(name, contentHash.value_or(""));
  else if (name == "localId")
    item.SetKeyValue(name, localId.value_or(""));
  else if (name == "localVersion")
    item.SetKeyValue(name, localVersion.value_or(""));
  else if (name == "moduleData")
    item.SetKeyValue(name, moduleData.value_or(""));
  else if (name == "guid")
    item.SetKeyValue(name, static_cast<long long>(guid.value_or(0)));
  else if (name == "cloudVersion")
    item.SetKeyValue(name, static_cast<long long>(cloudVersion.value_or(0)));
  else if (name == "dataClass")
    item.SetKeyValue(name, static_cast<int>(dataClass.value_or(0)));
  return true;
}

}  // namespace Calendar
