#pragma once
// The album a stand-in phone holds: albums in order, each with its items, every key the phone's
// album list carries, and the bytes each item serves.
#include <map>
#include <string>
#include <vector>

namespace Json {
class Value;
}

namespace phonestandin {

// Where an item's bytes come from when it is downloaded.
enum class BytesKind {
  Pattern,  // size bytes made from the id
  File,     // the content of sourceFile
  Short,    // only servedBytes bytes of the pattern (Content-Length matches what is sent)
  None,     // the size is listed, the answer carries no bytes
  Given,    // the bytes in givenBytes
};

// How the album list is paged, right or wrong.
enum class PagingFault {
  None,
  Overlapping,  // each page after the first starts one item early, as if the album shifted
  NeverEnds,    // "isEnd" is never true; pages past the end are empty
  Repeating,    // every page is the first page, with "isEnd" false
  Endless,      // "isEnd" is never true; pages past the end bring fresh ids (served as missing)
};

struct PhoneItem {
  long long id = 0;
  long long duration = 0;
  std::string mimeType = "image/jpeg";
  int cameraRefocus = 0;
  std::string resolution = "4000x3000";
  std::string ownerPackageName;
  long long dateModified = 0;
  std::string displayName;
  long long dateTaken = 0;
  std::string data;  // the file's path on the phone
  long long size = 0;
  std::string title;
  long long groupId = 0;
  long long dateAdded = 0;
  long long groupIndex = 0;
  std::string livePhoto;
  int fullview = 0;
  std::string bucketId;
  std::string volumeName = "external_primary";
  std::string relativePath;
  std::string virtualVideoId;
  int mediaType = 1;
  std::string bucketDisplayName;

  BytesKind bytesKind = BytesKind::Pattern;
  std::string sourceFile;
  long long servedBytes = 0;
  std::string givenBytes;
  bool hasThumb = true;

  Json::Value ToJson() const;
  // Takes the keys ToJson writes that value holds (numbers and texts of the right type); the
  // others keep their values.
  void FromJson(const Json::Value& value);
};

struct PhoneAlbumRecord {
  std::string groupId;
  std::string groupName;
  bool isInOtherAlbum = false;
  std::vector<PhoneItem> items;
};

// The bytes of a pattern file: byte i of item id is (id + i) mod 251.
std::string PatternBytes(long long id, long long count);

class PhoneAlbum {
 public:
  void AddAlbum(const std::string& groupId, const std::string& groupName, bool isInOtherAlbum = false);
  // False when the album is unknown.
  bool AddItem(const std::string& groupId, const PhoneItem& item);
  // A second file of a virtual video, served under "<virtualVideoId>/movie_basic.mp4".
  void AddVirtualVideoFile(const std::string& virtualVideoId, const std::string& bytes);

  // Changes between runs; false when the item or album is unknown.
  bool RenameItem(long long id, const std::string& displayName);
  bool ResizeItem(long long id, long long size);
  bool RedateItem(long long id, long long dateModified);
  bool DeleteItem(long long id);
  bool MoveItem(long long id, const std::string& toGroupId);
  bool RenameAlbum(const std::string& groupId, const std::string& groupName);

  // One page of the list (items counted across albums, an album going on in the next page).
  Json::Value Page(int size, int pageIndex, const std::string& deviceName,
                   PagingFault fault = PagingFault::None) const;
  Json::Value ThumbIds() const;
  // The bytes served for a phone path; false when nothing lives there.
  bool BytesFor(const std::string& phonePath, std::string& bytes) const;
  int ItemCount() const;

 private:
  PhoneItem* Find(long long id, PhoneAlbumRecord** album = nullptr);
  PhoneAlbumRecord* FindAlbum(const std::string& groupId);

  std::vector<PhoneAlbumRecord> m_albums;
  std::map<std::string, std::string> m_extraFiles;
};

}  // namespace phonestandin
