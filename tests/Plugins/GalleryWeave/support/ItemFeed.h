/*
 * Builds the JSON a test scripts as the answers of the item feed. Item makes one complete record,
 * Items a numbered run of them, and Page puts a list into the data object and hands it to
 * Envelope. The builders are static and keep no state, so a case can change or drop keys of a
 * returned item before passing it to Page, which copies the list.
 */
#pragma once
// The item change feed as a script on the changes path; every other album path is refused.
#include <json/json.h>

#include <string>
#include <vector>

#include "outside/cloud/album/AlbumApi.h"
#include "tests/Plugins/GalleryWeave/support/ScriptedFeed.h"

namespace albumtest {

class ItemFeed : public ScriptedFeed {
 public:
  ItemFeed() : ScriptedFeed(standin::cloud::albumpaths::kChanges, true, true) {}

  // A page of the feed: hasMore and preVersion as given (any JSON type) and the items.
  static Json::Value Page(const Json::Value& hasMore, const Json::Value& preVersion, const Json::Value& items) {
    // The arguments go in unchecked, so a case can also send a hasMore or preVersion of an
    // unexpected type.
    Json::Value data(Json::objectValue);
    data["serverTime"] = static_cast<Json::Int64>(1700000000000LL);
    data["hasMore"] = hasMore;
    data["preVersion"] = preVersion;
    data["metaList"] = items;
    return Envelope(data);
  }
  // An item with every key the feed carries.
  static Json::Value Item(const std::string& metaId, int status = 2, const std::string& fileName = "") {
    Json::Value i(Json::objectValue);
    i["userId"] = "u1";
    i["clientPath"] = "/DCIM/Camera";
    // An empty name is derived from the id: Item("a7") gets "a7.jpg". To send a truly empty name,
    // set it on the returned value.
    i["fileName"] = fileName.empty() ? metaId + ".jpg" : fileName;
    i["clientPathAlias"] = "Camera";
    i["mediaFormat"] = "jpg";
    i["mediaType"] = 1;
    i["deviceModel"] = "phone";
    i["duration"] = static_cast<Json::Int64>(0);
    i["width"] = 640;
    i["height"] = 480;
    i["dimension"] = "640x480";
    i["clientCreateTime"] = static_cast<Json::Int64>(1700000000123LL);
    i["status"] = status;
    i["metaId"] = metaId;
    i["version"] = static_cast<Json::Int64>(11);
    // A string, while indexInGroup and groupType are numbers; the JSON types are part of what a
    // reader is given.
    i["groupId"] = "0";
    i["indexInGroup"] = 0;
    i["groupType"] = 0;
    i["orientation"] = 90;
    i["isLivePhoto"] = 0;
    i["clientBucketId"] = static_cast<Json::Int64>(-1739451234LL);
    i["longitude"] = 116.5;
    i["latitude"] = 39.25;
    i["geoHash"] = "wx4g";
    i["cameraRefocus"] = 0;
    i["domainUrl"] = "http://127.0.0.1/astore";
    i["folderId"] = "f1";
    i["clientPathMode"] = 0;
    i["clientSource"] = "3";
    i["createTime"] = static_cast<Json::Int64>(1700000000200LL);
    i["modifiedTime"] = static_cast<Json::Int64>(1700000000300LL);
    i["damaged"] = false;
    Json::Value storage(Json::objectValue);
    storage["totalSize"] = static_cast<Json::Int64>(2048);
    // Fixed text, not computed from any content, and equal in each item built here.
    storage["singleFilePartCheckSum"] = "0123456789abcdef0123456789abcdef";
    storage["checkSumVersion"] = "1";
    i["storage"] = storage;
    Json::Value ext(Json::objectValue);
    ext["k"] = "v";
    i["extAttrMap"] = ext;
    return i;
  }
  // n items with ids <prefix>1 .. <prefix>n.
  static Json::Value Items(const std::string& prefix, int first, int n) {
    // Ids count from first, so Items("m", 3, 2) gives m3 and m4; a following page starts at 5 to
    // avoid repeats. Starting from an array makes n = 0 yield [] instead of null.
    Json::Value list(Json::arrayValue);
    for (int k = first; k < first + n; ++k) list.append(Item(prefix + std::to_string(k)));
    return list;
  }
};

}  // namespace albumtest
