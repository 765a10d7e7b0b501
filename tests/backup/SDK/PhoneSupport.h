/*
 * Builds the phone side of a test: PhoneFile makes single items, StartPhone fills two albums with
 * them and starts the phone, and PointAt copies that phone's address and port into a settings
 * record. The caller owns the phone and has to keep it while requests go to it.
 */
#pragma once
// A started stand-in phone with a small album, and a settings record pointing at it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "backup/SDK/Common/DeviceInfo.h"
#include "outside/phone/StandinPhone.h"

namespace vaulttest {

inline phonestandin::PhoneItem PhoneFile(long long id, const std::string& path, long long size) {
  phonestandin::PhoneItem item;
  item.id = id;
  item.data = path;
  const auto slash = path.rfind('/');
  // A path without a slash is its own name; "/x/100" gives "100".
  item.displayName = slash == std::string::npos ? path : path.substr(slash + 1);
  item.size = size;
  item.dateModified = 1700000000 + id;
  return item;
}

// Camera holds items 1..3, Screenshots items 4..5.
inline std::unique_ptr<phonestandin::StandinPhone> StartPhone() {
  auto phone = std::make_unique<phonestandin::StandinPhone>();
  phone->Edit([](phonestandin::PhoneAlbum& album) {
    album.AddAlbum("100", "Camera");
    album.AddAlbum("200", "Screenshots");
    for (long long id = 1; id <= 3; ++id)
      album.AddItem("100", PhoneFile(id, "/sdcard/DCIM/Camera/IMG_" + std::to_string(id) + ".jpg", 1000 + id));
    for (long long id = 4; id <= 5; ++id)
      album.AddItem("200", PhoneFile(id, "/sdcard/Pictures/S_" + std::to_string(id) + ".png", 500 + id));
  });
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
  EXPECT_TRUE(phone->Start());
  return phone;
}

inline void PointAt(DeviceInfo& info, const phonestandin::StandinPhone& phone) {
  info.SetPhoneIp(phone.Address());
  info.SetPhonePort(phone.Port());
}

}  // namespace vaulttest
