// The phone stand-in by itself: album pages with albums going on across pages, the changes
// between runs, and the checks it makes of API calls.
#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <json/json.h>

#include <sstream>
#include <string>

#include "outside/phone/PhoneSeed.h"
#include "outside/phone/StandinPhone.h"
#include "tests/backup/SDK/PhoneGet.h"

namespace {
namespace OLMAR_UNITY_ID {

using phonestandin::PhoneAlbum;
using phonestandin::PhoneItem;

// The display name is what follows the last slash, so "/d/a.jpg" gives a.jpg. A path without a
// slash is taken whole, because npos + 1 wraps to 0.
PhoneItem Item(long long id, const std::string& path, long long size) {
  PhoneItem item;
  item.id = id;
  item.data = path;
  item.displayName = path.substr(path.rfind('/') + 1);
  item.size = size;
  return item;
}

// The order of the calls matters: pages list albums in the order they were added. The empty album
// sits between the two filled ones, so paging has to carry an album without items.
PhoneAlbum Album() {
  PhoneAlbum album;
  album.AddAlbum("1", "Camera");
  album.AddAlbum("2", "Empty");
  album.AddAlbum("3", "Shots");
  album.AddItem("1", Item(10, "/d/a.jpg", 5));
  album.AddItem("1", Item(11, "/d/b.jpg", 6));
  album.AddItem("3", Item(12, "/s/c.png", 7));
  return album;
}

TEST(StandinPhoneAlbum, PagesCountItemsAcrossAlbums) {
  const PhoneAlbum album = Album();
  // Page takes the page size in items, then the page index from 0. Page 0 holds items 10 and 11,
  // while totalCount is 3 because it covers the whole phone.
  const Json::Value first = album.Page(2, 0, "Dev");
  EXPECT_FALSE(first["isEnd"].asBool());
  EXPECT_EQ(first["totalCount"].asInt(), 3);
  EXPECT_EQ(first["device_name"].asString(), "Dev");
  ASSERT_EQ(first["data"].size(), 2u);  // Camera with two items, the empty album
  EXPECT_EQ(first["data"][0]["data"].size(), 2u);
  EXPECT_EQ(first["data"][1]["group_name"].asString(), "Empty");
  const Json::Value second = album.Page(2, 1, "Dev");
  EXPECT_TRUE(second["isEnd"].asBool());
  ASSERT_EQ(second["data"].size(), 1u);
  EXPECT_EQ(second["data"][0]["data"][0]["id"].asInt64(), 12);
  for (const char* key : {"id", "duration", "mimeType", "camera_refocus", "resolution", "owner_package_name",
                          "date_modified", "display_name", "datetaken", "data", "size", "title", "group_id",
                          "date_added", "group_index", "live_photo", "fullview", "bucket_id", "volume_name",
                          "relative_path", "virtual_video_id", "media_type", "bucket_display_name"})
    EXPECT_TRUE(second["data"][0]["data"][0].isMember(key)) << key;
}

TEST(StandinPhoneAlbum, ChangesBetweenRunsAndTheBytesServed) {
  PhoneAlbum album = Album();
  // The edits build on each other: item 11 is resized and later deleted, and item 12 leaves album
  // 3 before that album is renamed. The page below shows only the end state.
  ASSERT_TRUE(album.RenameItem(10, "z.jpg"));
  ASSERT_TRUE(album.ResizeItem(11, 9));
  ASSERT_TRUE(album.MoveItem(12, "1"));
  ASSERT_TRUE(album.RenameAlbum("3", "Renamed"));
  ASSERT_TRUE(album.DeleteItem(11));
  EXPECT_FALSE(album.DeleteItem(99));
  const Json::Value page = album.Page(50, 0, "Dev");
  EXPECT_EQ(page["data"][0]["data"][0]["data"].asString(), "/d/z.jpg");
  // Item 12 comes second in Camera because item 11 is gone. Album 3 is now empty but keeps its
  // place at index 2.
  EXPECT_EQ(page["data"][0]["data"][1]["id"].asInt64(), 12);
  EXPECT_EQ(page["data"][2]["group_name"].asString(), "Renamed");
  std::string bytes;
  EXPECT_FALSE(album.BytesFor("/d/b.jpg", bytes));  // deleted
  ASSERT_TRUE(album.BytesFor("/d/z.jpg", bytes));
  // The pattern is made from the item's id and size, not its path, so the rename leaves the bytes
  // as they were.
  EXPECT_EQ(bytes, phonestandin::PatternBytes(10, 5));

  PhoneItem shortItem = Item(20, "/d/short.mp4", 100);
  shortItem.bytesKind = phonestandin::BytesKind::Short;
  shortItem.servedBytes = 40;
  album.AddItem("1", shortItem);
  album.AddVirtualVideoFile("vv1", "second");
  ASSERT_TRUE(album.BytesFor("/d/short.mp4", bytes));
  EXPECT_EQ(bytes.size(), 40u);
  ASSERT_TRUE(album.BytesFor("vv1/movie_basic.mp4", bytes));
  EXPECT_EQ(bytes, "second");
}

TEST(StandinPhone, ApiCallsWithoutTheClientHeadersAreRefused) {
  phonestandin::StandinPhone phone;
  ASSERT_TRUE(phone.Start());
  const struct {
    bool contentType, version;
    int status;
  } cases[] = {{true, true, 200}, {false, true, 400}, {true, false, 400}};
  for (const auto& c : cases) {
    Poco::Net::HTTPClientSession session(phone.Address(), phone.Port());
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/pc_back/thumb_info");
    if (c.contentType) request.set("Content-Type", phonestandin::kApiContentType);
    if (c.version) request.set("clientVersion", "4.0.0");
    session.sendRequest(request);
    Poco::Net::HTTPResponse response;
    std::istream& body = session.receiveResponse(response);
    std::stringstream text;
    text << body.rdbuf();
    EXPECT_EQ(static_cast<int>(response.getStatus()), c.status) << text.str();
  }
  // Refused calls are recorded too, hence 3 and not 1.
  EXPECT_EQ(phone.Server().RequestsTo("/pc_back/thumb_info").size(), 3u);
}

Json::Value ParseSeed(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(text);
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that must return one.
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
  return value;
}

// A seed fills the album with its bytes unchanged (invalid UTF-8 included), and sets the answer,
// paging and file faults; a seed of the wrong shape is refused with its reason.
TEST(StandinPhoneSeed, FillsTheAlbumAndTheFaultTable) {
  phonestandin::StandinPhone phone;
  std::string error;
  ASSERT_TRUE(phonestandin::LoadPhoneSeed(ParseSeed("{\"deviceName\":\"P\",\"paging\":\"Repeating\","
      "\"albums\":[{\"group_id\":\"1\",\"group_name\":\".\xFF.\",\"items\":["
      "{\"id\":5,\"display_name\":\"database\",\"text\":\"abc\"},"
      "{\"id\":6,\"display_name\":\"v.mp4\",\"media_type\":3,\"size\":9,\"data\":\"/v/v.mp4\"}]}],"
      "\"answerFaults\":{\"/pc_back/thumb_info\":\"NullData\"},"
      "\"fileFaults\":{\"/v/v.mp4\":{\"status\":500}}}"), phone, &error)) << error;
  phone.Edit([](PhoneAlbum& album) {
    // Two items at one per page end with page 1, so page 3 lies past the end. Repeating answers
    // with the first item again and leaves isEnd false.
    const Json::Value page = album.Page(1, 3, "P", phonestandin::PagingFault::Repeating);
    EXPECT_FALSE(page["isEnd"].asBool());
    EXPECT_EQ(page["data"][0]["group_name"].asString(), ".\xFF.");
    // Without a data field the path is made from /sdcard/DCIM/ and the display name, and the size
    // is the length of the text, 3 for abc.
    EXPECT_EQ(page["data"][0]["data"][0]["data"].asString(), "/sdcard/DCIM/database");
    EXPECT_EQ(page["data"][0]["data"][0]["size"].asInt64(), 3);
    std::string bytes;
    ASSERT_TRUE(album.BytesFor("/sdcard/DCIM/database", bytes));
    EXPECT_EQ(bytes, "abc");
    ASSERT_TRUE(album.BytesFor("/v/v.mp4", bytes));
    // Item 6 has no text, so its bytes are the pattern for id 6 and size 9. The 500 set for this
    // path under fileFaults does not affect BytesFor.
    EXPECT_EQ(bytes, phonestandin::PatternBytes(6, 9));
  });
  ASSERT_TRUE(phone.Start());
  EXPECT_EQ(vaulttest::PhoneGet(phone, "/pc_back/thumb_info"), "{\"data\":null}");

  // One wrong shape each: a root that is not an object, an unknown paging name, a numeric
  // group_id, an item id given as a string, and an unknown fault name.
  for (const char* bad : {"[]", "{\"paging\":\"Sideways\"}", "{\"albums\":[{\"group_id\":1,\"group_name\":\"x\"}]}",
                          "{\"albums\":[{\"group_id\":\"1\",\"group_name\":\"x\",\"items\":[{\"id\":\"7\"}]}]}",
                          "{\"answerFaults\":{\"/base-info\":\"Loud\"}}"}) {
    phonestandin::StandinPhone other;
    // Cleared each time, or the reason left by the previous seed would satisfy the check for this
    // one.
    error.clear();
    EXPECT_FALSE(phonestandin::LoadPhoneSeed(ParseSeed(bad), other, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
