// The login record's log line: every label with its value, never the token.
#include <gtest/gtest.h>

#include "Plugins/GalleryWeave/Module/DataSync/LoginInfo.h"

namespace {
namespace OLMAR_UNITY_ID {

TEST(LoginInfo, LogLineLeavesOutTheToken) {
  stLoginInfo login;
  EXPECT_TRUE(login.isTourist) << "a new record is a tourist's";
  login.token = "tok-SECRET-1";
  login.openId = "u1";
  login.storageDir = "/home/u/Pictures";
  login.albumSyncOn = 1;
  login.isTourist = false;
  EXPECT_EQ(login.ToString(), "Openid[u1] IsTourist[0] AlbumOn[1] StorageDir[/home/u/Pictures]");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
