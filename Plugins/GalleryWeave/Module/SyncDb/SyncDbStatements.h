/*
 * Holds the SQL that creates, upgrades, fills, reads and clears the album tables. Templates with %
 * markers are filled in as text, and the quotes around their text values belong to the template;
 * those with question marks take bound values in the order of the marks. Inserts name their
 * columns, while most reads use "select *" and depend on the column order of the create
 * statements. That order, the cell counts at the end and the row readers must therefore change
 * together.
 */
#pragma once
// The album database's statements and templates, texts as they stand (blanks and tabs included):
// the tables must stay word for word what older files hold.
#include <cstddef>

namespace AlbumSpace {
namespace Sql {

// Column order is the cell order ReadFront expects. "if not exists" leaves a table already in the
// file untouched, so editing this text changes new files only. AUTOINCREMENT does not hand out the
// id of a deleted row again, so a stored front_id cannot come to mean another item while the table
// exists.
inline const char* const kCreateFront =
    "CREATE TABLE if not exists AlbumFront(_id INTEGER PRIMARY KEY AUTOINCREMENT, metaId TEXT UNIQUE, fileName TEXT, "
    "clientPathAlias TEXT, mediaFormat TEXT, mediaType INTEGER, groupId TEXT, groupType INTEGER, modifiedTime LONG, "
    "duration LONG, width INTEGER, height INTEGER, indexInGroup INTEGER, md5 TEXT, createTime TEXT, dimension TEXT, "
    "clientCreateTime LONG, totalSize LONG, orientation INTEGER, version\tLONG, extAttrMap TEXT, longitude DOUBLE, "
    "latitude DOUBLE, geoHash TEXT, folderId TEXT, clientPathMode INTEGER, clientBucketId INTEGER, status INTEGER, "
    "original_data TEXT, thumb_data TEXT, original_media TEXT, save_dir TEXT, clientSource INTEGER, label_type "
    "INTEGER, label_name TEXT, user_action INTEGER, user_sync INTEGER, user_status INTEGER, extData1 TEXT, extData2 "
    "TEXT, extData3 TEXT, extData4 TEXT, extData5 TEXT, address TEXT);";

// front_id refers to AlbumFront._id and is UNIQUE, giving one local row per item. No foreign key
// ties the two, so deleting an item takes a separate statement for each table. LONG is no type of
// its own in SQLite; it gets NUMERIC affinity, which keeps whole numbers as integers.
inline const char* const kCreateLocal =
    "CREATE TABLE if not exists AlbumLocal(_id INTEGER PRIMARY KEY AUTOINCREMENT, front_id LONG UNIQUE, image_id "
    "INTEGER, bucket_id TEXT, md5 TEXT, uniform_key TEXT, date_uploaded LONG, date_used LONG, is_slimmed INTEGER, "
    "camera_refocus INTEGER, live_photo TEXT, is_live_photo INTEGER, in_recyclebin INTEGER, recycle_id INTEGER, "
    "schedule_task INTEGER, updated_task INTEGER, original_task INTEGER, clientCreateTime LONG, md5_version TEXT, "
    "data_url TEXT, need_as_part INTEGER, part_size LONG, pre_upload_result TEXT, pre_download_result TEXT, data2 "
    "TEXT, damaged INTEGER, data4 TEXT, renew_times\tINTEGER, extData1 TEXT, extData2 TEXT, extData3 TEXT, extData4 "
    "TEXT, extData5 TEXT);";

// folderId is neither UNIQUE nor required, so several folders may have an empty one; _id is the
// only sure key.
inline const char* const kCreateFolder =
    "CREATE TABLE if not exists AlbumFolder(_id INTEGER PRIMARY KEY AUTOINCREMENT, folderId TEXT, folderName TEXT, "
    "clientPath TEXT, status INTEGER, createTime INTEGER, modifiedTime INTEGER, clientPathMode INTEGER, "
    "clientBucketId INTEGER, version INTEGER, clientBucketDisplayName TEXT, userStatus INTEGER, extData1 TEXT, "
    "extData2 TEXT, extData3 TEXT, extData4 TEXT, extData5 TEXT);";

// serverTime and cleanCycle stand last, so a table without them still has its first ten cells in
// the same places.
inline const char* const kCreateConfig =
    "CREATE TABLE if not exists AlbumConfig(_id INTEGER PRIMARY KEY AUTOINCREMENT, MetaLocalVersion INTEGER, "
    "FolderLocalVersion INTEGER, DbCurVersion INTEGER, OpenId TEXT, extData1 TEXT, extData2 TEXT, extData3 TEXT, "
    "extData4 TEXT, extData5 TEXT, serverTime INTEGER, cleanCycle INTEGER);";

// Brings a 43-column table to the 44 that kFrontColumns demands; existing rows read an empty
// address. SQLite rejects the statement when the column is already there, so it suits only tables
// that lack it.
inline const char* const kUpgradeVersion2 = "alter table AlbumFront add column address text DEFAULT '';";

// Dropping a table also drops its AUTOINCREMENT counter, so ids start at 1 again after it is
// recreated. Rows of AlbumLocal kept from before would then point at the wrong items, which is why
// the two tables belong together.
inline const char* const kDropFront = "DROP table if exists AlbumFront;";
inline const char* const kDropLocal = "DROP table if exists AlbumLocal;";
inline const char* const kDropFolder = "DROP table if exists AlbumFolder;";

// An ordinary table despite its name: its rows stay in the file after the connection closes.
// UNIQUE is what lets the insert below skip a repeated id.
inline const char* const kCreateTempMeta =
    "CREATE TABLE if not exists AlbumTempMeta(_id INTEGER PRIMARY KEY AUTOINCREMENT, metaId TEXT UNIQUE)";
inline const char* const kCreateTempFolder =
    "CREATE TABLE if not exists AlbumTempFolder(_id INTEGER PRIMARY KEY AUTOINCREMENT, folderId TEXT UNIQUE)";
// "or ignore": a change feed may list an id twice, which must not fail the page.
inline const char* const kInsertTempMeta = "insert or ignore into AlbumTempMeta( \t\tmetaId)         values ('%s');";
// A second insert of the same folderId leaves the table unchanged and is no error.
inline const char* const kInsertTempFolder =
    "insert or ignore into AlbumTempFolder( \t\tfolderId)         values ('%s');";
// The answer is whether a row comes back; its cells do not matter.
inline const char* const kExistTempMeta = "select * from AlbumTempMeta where metaId = '%s';";
inline const char* const kExistTempFolder = "select * from AlbumTempFolder where folderId = '%s';";

inline const char* const kSelectConfig = "select * from AlbumConfig;";
// Eleven values, _id left to SQLite. It names serverTime and cleanCycle, so it fails on a table
// that lacks them, although such a table can still be read.
inline const char* const kInsertConfig =
    "insert into AlbumConfig( MetaLocalVersion, FolderLocalVersion, DbCurVersion, OpenId, extData1, extData2, "
    "extData3, extData4, extData5, serverTime, cleanCycle) values (%lld, %lld, %lld, '%s','%s', '%s', '%s', '%s', "
    "'%s', %lld, %lld);";

// 43 values for the 44 columns, as SQLite assigns _id. There is no "or ignore" here: a metaId
// already in the table makes the insert fail instead of being skipped.
inline const char* const kInsertFront =
    "insert into AlbumFront( metaId, fileName, clientPathAlias, mediaFormat, mediaType, groupId, groupType, "
    "modifiedTime, duration, width, height, indexInGroup, md5, createTime, dimension, clientCreateTime, totalSize, "
    "orientation, version, extAttrMap, longitude, latitude, geoHash, folderId, clientPathMode, clientBucketId, status, "
    "original_data, thumb_data, original_media, save_dir, clientSource, label_type, label_name, user_action, "
    "user_sync, user_status, extData1, extData2, extData3, extData4, extData5, address) values ('%s', '%s', "
    "'%s','%s', %d, '%s', %d, %lld, %lld, %d, %d, %d, '%s', %lld, '%s', %lld, %lld, %d, %lld, '%s', %lf, %lf, '%s', "
    "'%s', %d, %lld, %d, '%s', '%s', '%s', '%s', %d, %d, '%s', %d, %d, %d, '%s', '%s', '%s', '%s', '%s', '%s');";

// Needs the item's _id as its first value, so the AlbumFront row must be inserted and its id known
// beforehand. A second row for the same front_id fails on the UNIQUE constraint.
inline const char* const kInsertLocal =
    "insert into AlbumLocal( front_id, image_id, bucket_id, md5, uniform_key, date_uploaded, date_used, is_slimmed, "
    "camera_refocus, live_photo, is_live_photo, in_recyclebin, recycle_id, schedule_task, updated_task, "
    "original_task, clientCreateTime, md5_version, data_url, need_as_part, part_size, pre_upload_result, "
    "pre_download_result, data2, damaged, data4, renew_times, extData1, extData2, extData3, extData4, extData5) "
    "values (%lld, %d, '%s', '%s', '%s', %lld, %lld, %d, %d, '%s', %d, %d, %d, %d, %d, %d, %lld, '%s', '%s', %d, "
    "%ld, '%s', '%s', '%s', %d, '%s', %d, '%s', '%s', '%s', '%s', '%s');";

// A new item's AlbumLocal row and thumbnail name, both taken from its AlbumFront row by metaId in
// the statement itself, so they can run in the transaction that inserts that row.
inline const char* const kInsertLocalOfFront =
    "insert into AlbumLocal( front_id, image_id, bucket_id, md5, uniform_key, date_uploaded, date_used, is_slimmed, "
    "camera_refocus, live_photo, is_live_photo, in_recyclebin, recycle_id, schedule_task, updated_task, "
    "original_task, clientCreateTime, md5_version, data_url, need_as_part, part_size, pre_upload_result, "
    "pre_download_result, data2, damaged, data4, renew_times, extData1, extData2, extData3, extData4, extData5) "
    "select _id, %d, '%s', '%s', '%s', %lld, %lld, %d, %d, '%s', %d, %d, %d, %d, %d, %d, %lld, '%s', '%s', %d, "
    "%ld, '%s', '%s', '%s', %d, '%s', %d, '%s', '%s', '%s', '%s', '%s' from AlbumFront where metaId='%s';";
// The doubled percent sign has to reach SQLite as a single one, where its own printf pads the id:
// _id 42 gives /thumb/00042.jpg. Ids above 99999 simply get more digits.
inline const char* const kUpdateThumbOfFront =
    "update AlbumFront set thumb_data=printf('/thumb/%%05d.jpg', _id) where metaId='%s';";

// Update statements are made of a head, a list of assignments and one of the where endings. The
// head ends in a blank and the ending starts with one, and both are needed to keep the words
// apart.
inline const char* const kUpdateFrontHead = "update AlbumFront set ";
inline const char* const kWhereMetaId = " where metaId='%s';";
// Names no table, so it fits any of them; UpdateFolder uses it with the AlbumFolder head.
inline const char* const kWhereId = " where _id=%lld;";
inline const char* const kUpdateLocalHead = "update AlbumLocal set ";
inline const char* const kWhereFrontId = " where front_id=%lld;";
// The same keys as markers of a bound statement.
inline const char* const kBoundWhereMetaId = " where metaId=?;";
// Its value is bound after those of the assignments, since its mark comes last in the statement.
inline const char* const kBoundWhereId = " where _id=?;";
inline const char* const kBoundWhereFrontId = " where front_id=?;";
inline const char* const kUpdateConfigHead = "update AlbumConfig set ";
inline const char* const kUpdateFolderHead = "update AlbumFolder set ";

// Removes the AlbumFront row only. The local row is found by that row's _id, so the id must be
// read before this runs.
inline const char* const kDeleteFront = "delete from AlbumFront where metaId= '%s';";
inline const char* const kDeleteLocal = "delete from AlbumLocal where front_id= %lld;";
// Finds at most one row, as front_id is UNIQUE.
inline const char* const kExistLocal = "select * from AlbumLocal where front_id=%lld;";

// The clause supplies everything after the table name, including any order and limit.
inline const char* const kFrontPageByClause = "select * from AlbumFront %s;";
// Rows with equal clientCreateTime have no fixed order between them, and rows added or removed
// between two calls shift the offset, so a page may repeat or miss a row. The condition is not put
// in parentheses, which is harmless here because nothing else is joined to it.
inline const char* const kFrontPageWhere =
    "select * from AlbumFront where %s ORDER BY clientCreateTime DESC LIMIT %d OFFSET %lld;";
inline const char* const kFrontPage = "select * from AlbumFront ORDER BY clientCreateTime DESC LIMIT %d OFFSET %lld;";
// The pages above keyed by the item's id, its value bound: compiled once for every item.
inline const char* const kFrontByIdPage =
    "select * from AlbumFront where _id=? ORDER BY clientCreateTime DESC LIMIT ? OFFSET ?;";
// Marks in order: front_id, limit, offset.
inline const char* const kLocalByFrontIdPage =
    "select * from AlbumLocal where front_id=? ORDER BY clientCreateTime DESC LIMIT ? OFFSET ?;";
// The item download's lookup, its values bound: the row that is the cloud item, its upload not yet
// answered, or (but for a removal) the item at its path.
inline const char* const kFrontByIdentityPage =
    "select * from AlbumFront where metaId=? or metaId=? ORDER BY clientCreateTime DESC LIMIT ? OFFSET ?;";
// Takes five values, one more than the form above: the path goes third, before limit and offset.
// More than one row can match, one by id and another by path.
inline const char* const kFrontByIdentityOrPathPage =
    "select * from AlbumFront where metaId=? or metaId=? or original_data=? ORDER BY clientCreateTime DESC LIMIT ? "
    "OFFSET ?;";
inline const char* const kLocalPage =
    "select * from AlbumLocal where %s ORDER BY clientCreateTime DESC LIMIT %d OFFSET %lld;";
// Ordered by _id, which is unique, so rows cannot tie.
inline const char* const kFolderPage = "select * from AlbumFolder where %s ORDER BY _id DESC LIMIT %d OFFSET %lld;";
// Returns two cells per row, so a reader for whole folder rows does not fit it.
inline const char* const kFolderIdPage =
    "select _id, folderId from AlbumFolder where clientPathMode=3 ORDER BY _id ASC LIMIT %d OFFSET %lld;";
// GetFrontCount counts the rows this returns.
inline const char* const kFrontIds = "select _id from AlbumFront;";
// An empty condition leaves "where ;", which SQLite rejects.
inline const char* const kLocalCount = "select count(*) from AlbumLocal where %s;";
inline const char* const kFolderCount = "select count(*) from AlbumFolder where %s;";
// 16 values for 17 columns, _id being assigned by SQLite; InsertFolder passes them in this order.
inline const char* const kInsertFolder =
    "insert into AlbumFolder( folderId, folderName, clientPath, status, createTime, modifiedTime, clientPathMode, "
    "clientBucketId, version, clientBucketDisplayName, userStatus, extData1, extData2, extData3, extData4, extData5) "
    "values ('%s', '%s', '%s', %d, %lld, %lld, %d, %lld, %lld, '%s', %d, '%s', '%s', '%s', '%s', '%s');";
// An id without a row deletes nothing and is no error in SQL.
inline const char* const kDeleteFolder = "delete from AlbumFolder where _id= %lld;";

// Cells per row of each table.
constexpr std::size_t kFrontColumns = 44;
// Used as a minimum: a row of 33 cells or more is read and one of 32 is refused. A count set too
// low would let ReadLocal run past the end of a row.
constexpr std::size_t kLocalColumns = 33;
constexpr std::size_t kFolderColumns = 17;
// The full width, with serverTime and cleanCycle in cells 10 and 11.
constexpr std::size_t kConfigColumns = 12;
// The settings columns every row has; the last two are read only when present.
constexpr std::size_t kConfigRequiredColumns = 10;

}  // namespace Sql
}  // namespace AlbumSpace
