// The phone's settings record and the base-info answer.
#include <gtest/gtest.h>

#include <json/json.h>

#include <atomic>
#include <thread>
#include <vector>

#include "backup/SDK/Common/DeviceInfo.h"
#include "backup/SDK/Common/PhoneBaseInfo.h"

namespace {
namespace OLMAR_UNITY_ID {

// The tests compare these two only by address, to see which callback a record holds.
void HostA(std::string) {}
void HostB(std::string) {}

// Sets each field that ToString prints, plus the callback, so a field missed by Clear or Copy
// shows up in the comparisons.
void Fill(DeviceInfo& d) {
  d.SetDeviceName("P1");
  d.SetPhoneIp("10.0.0.2");
  d.SetPhonePort(8080);
  d.SetConnectMode(1);
  d.SetAutoBackup(true);
  d.SetSavePath(TBackup::Path("/tmp/b"));
  d.callback = HostA;
}

TEST(DeviceInfo, DefaultsClearAndText) {
  DeviceInfo d;
  EXPECT_EQ(d.GetPhonePort(), -1);
  EXPECT_FALSE(d.GetAutoBackup());
  EXPECT_EQ(d.GetDeviceName(), "");
  EXPECT_EQ(d.GetPhoneIp(), "");
  EXPECT_TRUE(d.GetSavePath().Empty());
  EXPECT_EQ(d.callback, nullptr);

  Fill(d);
  EXPECT_EQ(d.ToString(), "name:P1 ip:10.0.0.2 port:8080 mode:1 switch:1 path:/tmp/b");
  // Differs from the 1 set by Fill, so the check after Clear looks for the latest value.
  d.SetConnectMode(3);
  d.Clear();
  EXPECT_EQ(d.GetConnectMode(), 3);  // the one field Clear keeps
  EXPECT_EQ(d.ToString(), "name: ip: port:-1 mode:3 switch:0 path:");
  // ToString does not print the callback, so it needs a check of its own.
  EXPECT_EQ(d.callback, nullptr);
}

TEST(DeviceInfo, CopyTakesEveryFieldAndIsEqualIgnoresNameAndCallback) {
  DeviceInfo a;
  Fill(a);
  DeviceInfo b;
  b.Copy(&a);
  EXPECT_EQ(b.ToString(), a.ToString());
  EXPECT_EQ(b.callback, &HostA);
  EXPECT_TRUE(a.IsEqual(&b));
  EXPECT_FALSE(a.IsEqual(nullptr));

  // Each case changes one field on a fresh copy of a, so a wrong answer points to that field
  // alone.
  struct Case {
    const char* what;
    void (*change)(DeviceInfo&);
    bool equal;
  } cases[] = {
      {"name", [](DeviceInfo& d) { d.SetDeviceName("other"); }, true},
      {"callback", [](DeviceInfo& d) { d.callback = HostB; }, true},
      {"port", [](DeviceInfo& d) { d.SetPhonePort(8081); }, false},
      {"address", [](DeviceInfo& d) { d.SetPhoneIp("10.0.0.3"); }, false},
      {"folder", [](DeviceInfo& d) { d.SetSavePath(TBackup::Path("/tmp/c")); }, false},
      {"switch", [](DeviceInfo& d) { d.SetAutoBackup(false); }, false},
      {"mode", [](DeviceInfo& d) { d.SetConnectMode(2); }, false},
  };
  for (const auto& c : cases) {
    DeviceInfo other;
    other.Copy(&a);
    c.change(other);
    EXPECT_EQ(a.IsEqual(&other), c.equal) << c.what;
  }
}

// Even threads write one set of values and odd threads another. Each value is checked on its own
// and not as a pair: the setters are separate calls, so one thread's address may rightly stand
// beside another's port.
TEST(DeviceInfo, FieldsAndWholeRecordOperationsFromSeveralThreads) {
  // Readers, writers and whole-record operations run together: every value read must be one that
  // was written whole (the sanitizer builds check the locking).
  DeviceInfo shared;
  Fill(shared);
  // The threads only raise this flag; the main thread checks it once after joining them.
  std::atomic<bool> bad{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads are already running. The
    // other captures are references, which stay valid because the threads are joined before the
    // test returns.
    threads.emplace_back([&, t] {
      DeviceInfo mine;
      for (int i = 0; i < 500; ++i) {
        // The two addresses differ in length as well as content, as do the two paths, so a
        // half-written string would match neither.
        shared.SetPhoneIp(t % 2 ? "10.0.0.2" : "192.0.2.77");
        shared.SetPhonePort(t % 2 ? 8080 : 9090);
        shared.SetSavePath(TBackup::Path(t % 2 ? "/tmp/b" : "/tmp/other/folder"));
        const std::string ip = shared.GetPhoneIp();
        const std::string path = shared.GetSavePath().ToString();
        if ((ip != "10.0.0.2" && ip != "192.0.2.77") || (path != "/tmp/b" && path != "/tmp/other/folder"))
          bad = true;
        mine.Copy(&shared);
        (void)shared.IsEqual(&mine);
        (void)shared.ToString();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(bad.load());
}

// Formatting returns true for each of these inputs, even an array or a bare string, so its result
// does not tell whether the key was found. Only the flag does, and the text "true" leaves it
// false.
TEST(PhoneBaseInfo, TakesOnlyAJsonBool) {
  struct Case {
    const char* json;
    bool flag;
  } cases[] = {
      {R"({"hasAlbumBackupInfo":true,"deviceName":"x"})", true},
      {R"({"hasAlbumBackupInfo":"true"})", false},
      {R"({})", false},
      {R"([true])", false},
      {R"("hasAlbumBackupInfo")", false},
  };
  for (const auto& c : cases) {
    Json::Value v;
    Json::Reader().parse(c.json, v);
    // A new object per case keeps the true of the first case from carrying over into the later
    // ones.
    PhoneBaseInfo info;
    EXPECT_TRUE(info.Formatting(&v)) << c.json;
    EXPECT_EQ(info.hasAlbumBackupInfo, c.flag) << c.json;
  }
  // A null pointer is accepted like an object without the key: the call returns true and the flag
  // stays false.
  PhoneBaseInfo none;
  EXPECT_TRUE(none.Formatting(nullptr));
  EXPECT_FALSE(none.hasAlbumBackupInfo);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
