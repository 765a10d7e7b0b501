#pragma once
// Pictures the phone put in the album cloud, as the rerun tests seed them.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>

#include "outside/cloud/album/AlbumCloud.h"

namespace albumtest {

// count pictures of size bytes numbered from `from`: the odd ones in the camera folder, the
// others in a trip's. Fails the test where the cloud refuses one.
inline void SeedPhonePictures(standin::cloud::AlbumCloud& cloud, const std::string& openId, int from, int count,
                              int size) {
  for (int i = from; i < from + count; ++i) {
    Json::Value item(Json::objectValue);
    item["fileName"] = "IMG_" + std::to_string(i) + ".jpg";
    item["clientPath"] = i % 2 ? "/DCIM/Camera" : "/Pictures/Trips";
    item["clientCreateTime"] = static_cast<Json::Int64>(1700000000000LL + i);
    item["size"] = size;
    item["contentSeed"] = i + 1;
    std::string why;
    ASSERT_FALSE(cloud.SeedItem(openId, item, &why).empty()) << why;
  }
}

}  // namespace albumtest
