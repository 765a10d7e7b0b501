/*
 * Keeps a phone's albums and items in memory and answers two kinds of question: what the list
 * looks like, page by page, and which bytes lie under a path. Albums and their items stay in the
 * order they were added, and Page counts positions along that order, so edits shift what later
 * pages show. The editing methods find an item by its id, while BytesFor finds it by its path in
 * data. Nothing is locked here, so calls from several threads need a lock around them.
 */
#include "outside/phone/PhoneAlbum.h"

#include <algorithm>
#include <fstream>
#include <utility>
#include <iterator>

#include <json/json.h>

namespace phonestandin {

namespace {
constexpr int kPatternModulus = 251;
// Starts with the slash because it is appended straight to the virtual video's id to form the
// lookup key.
constexpr const char* kVirtualVideoSecondFile = "/movie_basic.mp4";
constexpr long long kEndlessFirstId = 1000000000;

// A file that cannot be opened gives an empty string, not an error.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace

std::string PatternBytes(long long id, long long count) {
  std::string bytes;
  // Has to come before the resize, where a negative count would turn into a huge unsigned size.
  if (count <= 0) return bytes;
  bytes.resize(static_cast<std::size_t>(count));
  // The remainder lies between 0 and 250 for ids from 0 up, so it fits one byte. Item 250 with
  // three bytes gives 250, 0, 1.
  for (long long i = 0; i < count; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>((id + i) % kPatternModulus);
  return bytes;
}

// The fields that steer serving (bytesKind, sourceFile, servedBytes, givenBytes, hasThumb) are
// left out, so they do not survive a trip through JSON. The casts pick one integer type of
// Json::Value, as a plain long long can be ambiguous where Json::Int64 is another type.
Json::Value PhoneItem::ToJson() const {
  Json::Value v(Json::objectValue);
  v["id"] = static_cast<Json::Int64>(id);
  v["duration"] = static_cast<Json::Int64>(duration);
  v["mimeType"] = mimeType;
  v["camera_refocus"] = cameraRefocus;
  v["resolution"] = resolution;
  v["owner_package_name"] = ownerPackageName;
  v["date_modified"] = static_cast<Json::Int64>(dateModified);
  v["display_name"] = displayName;
  v["datetaken"] = static_cast<Json::Int64>(dateTaken);
  v["data"] = data;
  v["size"] = static_cast<Json::Int64>(size);
  v["title"] = title;
  v["group_id"] = static_cast<Json::Int64>(groupId);
  v["date_added"] = static_cast<Json::Int64>(dateAdded);
  v["group_index"] = static_cast<Json::Int64>(groupIndex);
  v["live_photo"] = livePhoto;
  v["fullview"] = fullview;
  v["bucket_id"] = bucketId;
  v["volume_name"] = volumeName;
  v["relative_path"] = relativePath;
  v["virtual_video_id"] = virtualVideoId;
  v["media_type"] = mediaType;
  v["bucket_display_name"] = bucketDisplayName;
  return v;
}

void PhoneItem::FromJson(const Json::Value& v) {
  if (!v.isObject()) return;
  // The key is looked up on a const value, so a missing one reads as null and leaves the field
  // alone. A number written as text, such as "size":"12", is skipped too.
  const auto number = [&v](const char* key, long long& field) {
    if (v[key].isIntegral()) field = v[key].asInt64();
  };
  const auto small = [&v](const char* key, int& field) {
    // Stricter than isIntegral: a value such as 3000000000 does not fit an int and leaves the
    // field unchanged.
    if (v[key].isInt()) field = v[key].asInt();
  };
  const auto text = [&v](const char* key, std::string& field) {
    if (v[key].isString()) field = v[key].asString();
  };
  number("id", id);
  number("duration", duration);
  text("mimeType", mimeType);
  small("camera_refocus", cameraRefocus);
  text("resolution", resolution);
  text("owner_package_name", ownerPackageName);
  number("date_modified", dateModified);
  text("display_name", displayName);
  number("datetaken", dateTaken);
  text("data", data);
  number("size", size);
  text("title", title);
  number("group_id", groupId);
  number("date_added", dateAdded);
  number("group_index", groupIndex);
  text("live_photo", livePhoto);
  small("fullview", fullview);
  text("bucket_id", bucketId);
  text("volume_name", volumeName);
  text("relative_path", relativePath);
  text("virtual_video_id", virtualVideoId);
  small("media_type", mediaType);
  text("bucket_display_name", bucketDisplayName);
}

void PhoneAlbum::AddAlbum(const std::string& groupId, const std::string& groupName, bool isInOtherAlbum) {
  PhoneAlbumRecord album;
  album.groupId = groupId;
  album.groupName = groupName;
  album.isInOtherAlbum = isInOtherAlbum;
  // Ids are not checked for duplicates. A second album with the same id is listed, but FindAlbum
  // keeps returning the first.
  m_albums.push_back(album);
}

bool PhoneAlbum::AddItem(const std::string& groupId, const PhoneItem& item) {
  PhoneAlbumRecord* album = FindAlbum(groupId);
  if (!album) return false;
  // The item is stored as given: its own groupId is not matched to the album, and its id is not
  // checked against others.
  album->items.push_back(item);
  return true;
}

void PhoneAlbum::AddVirtualVideoFile(const std::string& virtualVideoId, const std::string& bytes) {
  // For the id "v1" the key is "v1/movie_basic.mp4". Adding the same id again replaces the bytes.
  // These files belong to no album, so neither Page nor ItemCount sees them.
  m_extraFiles[virtualVideoId + kVirtualVideoSecondFile] = bytes;
}

// The pointer leads into m_albums and holds only until AddAlbum makes that vector grow.
PhoneAlbumRecord* PhoneAlbum::FindAlbum(const std::string& groupId) {
  for (auto& album : m_albums)
    if (album.groupId == groupId) return &album;
  return nullptr;
}

// The first match in list order wins, and *owner is written only on success. The returned pointer
// is no longer valid once items are added to or erased from that album.
PhoneItem* PhoneAlbum::Find(long long id, PhoneAlbumRecord** owner) {
  for (auto& album : m_albums)
    for (auto& item : album.items)
      if (item.id == id) {
        if (owner) *owner = &album;
        return &item;
      }
  return nullptr;
}

bool PhoneAlbum::RenameItem(long long id, const std::string& displayName) {
  PhoneItem* item = Find(id);
  if (!item) return false;
  const auto slash = item->data.rfind('/');
  // Keeps the folder with its slash: "/DCIM/a.jpg" renamed to "b.jpg" becomes "/DCIM/b.jpg".
  // BytesFor then answers under the new path, and pattern bytes stay the same because the id does.
  item->data = (slash == std::string::npos ? std::string() : item->data.substr(0, slash + 1)) + displayName;
  item->displayName = displayName;
  return true;
}

bool PhoneAlbum::ResizeItem(long long id, long long size) {
  PhoneItem* item = Find(id);
  if (!item) return false;
  // For Pattern items this also changes how many bytes are served, and for Short items it caps
  // them. File and Given items go on serving their own content.
  item->size = size;
  return true;
}

bool PhoneAlbum::RedateItem(long long id, long long dateModified) {
  PhoneItem* item = Find(id);
  if (!item) return false;
  item->dateModified = dateModified;
  return true;
}

bool PhoneAlbum::DeleteItem(long long id) {
  PhoneAlbumRecord* album = nullptr;
  if (!Find(id, &album)) return false;
  // Removes each item with this id in the album found; the same id in another album stays.
  album->items.erase(std::remove_if(album->items.begin(), album->items.end(),
                                    [id](const PhoneItem& item) { return item.id == id; }),
                     album->items.end());
  return true;
}

bool PhoneAlbum::MoveItem(long long id, const std::string& toGroupId) {
  PhoneAlbumRecord* to = FindAlbum(toGroupId);
  PhoneAlbumRecord* from = nullptr;
  PhoneItem* item = Find(id, &from);
  // Both lookups come before any change, so a failed move leaves the albums as they were.
  if (!to || !item) return false;
  // Copied first, because DeleteItem destroys the item this pointer leads to.
  PhoneItem moved = *item;
  DeleteItem(id);
  // Albums hold the id as text and items as a number: "12" becomes 12, and a text that does not
  // begin with a number becomes 0.
  moved.groupId = std::atoll(toGroupId.c_str());
  FindAlbum(toGroupId)->items.push_back(moved);
  return true;
}

bool PhoneAlbum::RenameAlbum(const std::string& groupId, const std::string& groupName) {
  PhoneAlbumRecord* album = FindAlbum(groupId);
  if (!album) return false;
  album->groupName = groupName;
  return true;
}

int PhoneAlbum::ItemCount() const {
  int count = 0;
  for (const auto& album : m_albums) count += static_cast<int>(album.items.size());
  return count;
}

// Positions run across albums. With three items in A, one in B and a size of 2, page 0 covers 0
// and 1, both in A; page 1 covers 2 and 3, so A is listed again with its last item, followed by B
// with its one, and "isEnd" is true.
Json::Value PhoneAlbum::Page(int size, int pageIndex, const std::string& deviceName, PagingFault fault) const {
  if (fault == PagingFault::Repeating) {
    // The inner call uses the default fault None, so it does not come back here.
    Json::Value page = Page(size, 0, deviceName);
    page["isEnd"] = false;
    return page;
  }
  Json::Value page(Json::objectValue);
  const long long total = ItemCount();
  // A size of 0 or less or a negative page starts at the end, which leaves the page without items.
  // The product is formed as long long so that large pages do not overflow an int.
  long long first = size > 0 && pageIndex >= 0 ? static_cast<long long>(size) * pageIndex : total;
  // With a size of 10, page 1 starts at 9 and lists 9 to 18, so position 9 comes twice; page 2
  // starts at 19.
  if (fault == PagingFault::Overlapping && pageIndex > 0) first = std::max(0LL, first - 1);
  // Past the end this falls below first: five items, size 2, page 4 give first 8 and last 5, so no
  // position matches.
  const long long last = std::min(total, first + std::max(size, 0));
  Json::Value albums(Json::arrayValue);
  long long at = 0;
  for (const auto& album : m_albums) {
    Json::Value entry(Json::objectValue);
    entry["group_id"] = album.groupId;
    entry["group_name"] = album.groupName;
    entry["isInOtherAlbum"] = album.isInOtherAlbum;
    Json::Value items(Json::arrayValue);
    for (const auto& item : album.items) {
      if (at >= first && at < last) items.append(item.ToJson());
      // Counts skipped items as well and is not reset between albums, or the positions would no
      // longer fit first and last.
      ++at;
    }
    // An empty album is listed on the first page only.
    if (!items.empty() || (album.items.empty() && pageIndex == 0)) {
      entry["data"] = std::move(items);
      albums.append(std::move(entry));
    }
  }
  // Begins only once the real items are used up. With five items and a size of 2, page 2 still
  // brings the fifth, and page 3 starts at 6 with the ids 1000000006 and 1000000007. "totalCount"
  // stays at 5.
  if (fault == PagingFault::Endless && first >= total && size > 0 && !m_albums.empty()) {
    // Fresh ids past every real one, listed in the last album; nothing serves their bytes.
    const PhoneAlbumRecord& album = m_albums.back();
    Json::Value entry(Json::objectValue);
    entry["group_id"] = album.groupId;
    entry["group_name"] = album.groupName;
    entry["isInOtherAlbum"] = album.isInOtherAlbum;
    Json::Value items(Json::arrayValue);
    for (long long at = first; at < first + size; ++at) {
      PhoneItem fresh;
      fresh.id = kEndlessFirstId + at;
      fresh.displayName = "ENDLESS_" + std::to_string(fresh.id) + ".jpg";
      fresh.data = "/endless/" + fresh.displayName;
      fresh.size = 1;
      items.append(fresh.ToJson());
    }
    entry["data"] = std::move(items);
    albums.append(std::move(entry));
  }
  page["totalCount"] = static_cast<Json::Int64>(total);
  page["device_name"] = deviceName;
  page["isEnd"] = fault == PagingFault::NeverEnds || fault == PagingFault::Endless ? false : last >= total;
  page["data"] = std::move(albums);
  return page;
}

Json::Value PhoneAlbum::ThumbIds() const {
  Json::Value ids(Json::arrayValue);
  for (const auto& album : m_albums)
    for (const auto& item : album.items)
      if (item.hasThumb) ids.append(std::to_string(item.id));
  return ids;
}

bool PhoneAlbum::BytesFor(const std::string& phonePath, std::string& bytes) const {
  // Extra files are looked up before the items, so they win when both have the same path.
  const auto extra = m_extraFiles.find(phonePath);
  if (extra != m_extraFiles.end()) {
    bytes = extra->second;
    return true;
  }
  for (const auto& album : m_albums)
    for (const auto& item : album.items) {
      if (item.data != phonePath) continue;
      switch (item.bytesKind) {
        case BytesKind::Pattern: bytes = PatternBytes(item.id, item.size); break;
        case BytesKind::File: bytes = ReadWhole(item.sourceFile); break;
        // Capped at the listed size: with servedBytes 100 and size 40, 40 bytes are served.
        case BytesKind::Short: bytes = PatternBytes(item.id, std::min(item.servedBytes, item.size)); break;
        case BytesKind::None: bytes.clear(); break;
        case BytesKind::Given: bytes = item.givenBytes; break;
      }
      // Also reached with no bytes at all, as for None. True means the path exists; false means it
      // does not, and then bytes is left untouched.
      return true;
    }
  return false;
}

}  // namespace phonestandin
