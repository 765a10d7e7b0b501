/*
 * Prepares an earlier run's state in two halves: PlaceItem writes an item's files to disk at once
 * and returns the insert statements for its rows, while AlbumRow only returns a statement. Neither
 * opens the database, so the caller has to run the returned SQL against the store. File names,
 * paths and row values derive from the same StoredItem, which keeps disk and rows in agreement
 * unless a flag asks for a mismatch.
 */
#pragma once
// Items and albums as an earlier run leaves them in the album store and folder: rows written by
// the sqlite3 program, originals and thumbnails placed under the item's save folder.
#include <json/json.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/Plugins/GalleryWeave/support/AlbumClient.h"
#include "tests/Plugins/GalleryWeave/support/AlbumDb.h"
#include "tests/support/TestHelpers.h"

namespace albumtest {

// saveDir has no default and must be set first: the paths are plain concatenations, so an empty
// one would place the files under /Camera and /thumb at the root.
struct StoredItem {
  long long id = 0;
  std::string metaId;  // empty: a local item, whose metaId is its original_data
  std::string saveDir;
  std::string clientPath = "/Camera";
  std::string folderId;
  int status = 2;
  int userStatus = 2;
  int userAction = 0;
  bool original = true;
  bool thumb = true;
  bool md5Matches = true;  // the stored digest is the original's
  bool localRow = true;    // an AlbumLocal row
  int scheduleTask = 0;
  int renewTimes = 0;

  std::string FileName() const { return "IMG_" + std::to_string(id) + ".jpg"; }
  std::string OriginalData() const { return clientPath + "/" + FileName(); }
  // Pads the id to five digits, so id 7 gives /thumb/00007.jpg; longer ids are not cut. The buffer
  // fits the longest long long: 7 + 20 + 4 characters and the terminator make 32.
  std::string ThumbData() const {
    char name[32];
    std::snprintf(name, sizeof(name), "/thumb/%05lld.jpg", id);
    return name;
  }
  std::string OriginalPath() const { return saveDir + OriginalData(); }
  std::string ThumbPath() const { return saveDir + ThumbData(); }
};

// Doubles each single quote, so O'Hara becomes 'O''Hara' and the literal does not end early.
inline std::string SqlText(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The statements of one item; its files are placed as it says.
inline std::string PlaceItem(const StoredItem& item) {
  namespace fs = std::filesystem;
  // The id makes each item's bytes, and so its digest, differ; id 7 gives 9 + 2000 = 2009 bytes.
  const std::string bytes = "picture " + std::to_string(item.id) + std::string(2000, 'x');
  fs::create_directories(item.saveDir + item.clientPath);
  fs::create_directories(item.saveDir + "/thumb");
  // Md5sum reads a file, so the bytes go through a scratch file. That way the row gets a true
  // digest even when original is false and no picture is placed.
  const std::string scratch = item.saveDir + "/.digest";
  testsupport::WriteFile(scratch, bytes);
  const std::string md5 = item.md5Matches ? Md5sum(scratch) : std::string(32, '0');
  fs::remove(scratch);
  if (item.original) testsupport::WriteFile(item.OriginalPath(), bytes);
  if (item.thumb) testsupport::WriteFile(item.ThumbPath(), "thumbnail");
  Json::Value media(Json::objectValue);
  media["fileName"] = item.FileName();
  media["fileSize"] = static_cast<Json::Int64>(bytes.size());
  media["checkSum"] = md5;
  media["checkSumVersion"] = "1";
  media["mediaType"] = 1;
  media["clientPath"] = item.clientPath;
  Json::StreamWriterBuilder w;
  w["indentation"] = "";
  const std::string metaId = item.metaId.empty() ? item.OriginalData() : item.metaId;
  std::string sql =
      "insert into AlbumFront(_id, metaId, fileName, original_data, thumb_data, save_dir, original_media, folderId, "
      "status, user_status, user_action, version, clientCreateTime, md5, clientPathMode) values (" +
      std::to_string(item.id) + ", " + SqlText(metaId) + ", " + SqlText(item.FileName()) + ", " +
      SqlText(item.OriginalData()) + ", " + SqlText(item.ThumbData()) + ", " + SqlText(item.saveDir) + ", " +
      SqlText(Json::writeString(w, media)) + ", " + SqlText(item.folderId) + ", " + std::to_string(item.status) +
      ", " + std::to_string(item.userStatus) + ", " + std::to_string(item.userAction) + ", 7, " +
      std::to_string(1000 + item.id) + ", " + SqlText(md5) + ", 3);";
  // front_id repeats the AlbumFront _id and the digest is the same, which ties the two rows
  // together.
  if (item.localRow)
    sql += "insert into AlbumLocal(front_id, md5, schedule_task, updated_task, original_task, renew_times, "
           "clientCreateTime) values (" +
           std::to_string(item.id) + ", " + SqlText(md5) + ", " + std::to_string(item.scheduleTask) + ", 0, 0, " +
           std::to_string(item.renewTimes) + ", " + std::to_string(1000 + item.id) + ");";
  return sql;
}

// One album row; a computer album (mode 3) unless told otherwise.
inline std::string AlbumRow(long long id, const std::string& folderId, const std::string& clientPath,
                            int clientPathMode = 3, int userStatus = 0, int status = 0) {
  // "/Camera/Trip" gives "Trip". Without a slash, rfind returns npos, adding 1 wraps to 0 and the
  // whole path is the name.
  const std::string name = clientPath.substr(clientPath.rfind('/') + 1);
  return "insert into AlbumFolder(_id, folderId, folderName, clientPath, status, clientPathMode, clientBucketId, "
         "version, clientBucketDisplayName, userStatus) values (" +
         std::to_string(id) + ", " + SqlText(folderId) + ", " + SqlText(name) + ", " + SqlText(clientPath) + ", " +
         std::to_string(status) + ", " + std::to_string(clientPathMode) + ", " + std::to_string(100 + id) + ", 4, " +
         SqlText(name) + ", " + std::to_string(userStatus) + ");";
}

}  // namespace albumtest
