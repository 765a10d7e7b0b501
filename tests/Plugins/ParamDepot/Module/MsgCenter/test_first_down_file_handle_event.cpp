#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Module/MsgCenter/FirstDownFileHandleEvent.h"

namespace {
namespace OLMAR_UNITY_ID {

using ServiceConfigNS::FirstDownFileHandleEvent;

TEST(FirstDownFileHandleEventTest, WaitGivesZeroWhenSetAndOneOnTimeOut) {
  FirstDownFileHandleEvent event;
  EXPECT_EQ(event.Wait(0), 1);
  // A set that no wait consumed stays pending, once however often it was set.
  event.Notify();
  event.Notify();
  EXPECT_EQ(event.Wait(0), 0);
  EXPECT_EQ(event.Wait(0), 1);

  // A set from another thread ends a wait before its time.
  const auto start = std::chrono::steady_clock::now();
  std::thread setter([&] { event.Notify(); });
  EXPECT_EQ(event.Wait(30), 0);
  setter.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

  // A time-out waits its time (one second).
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(event.Wait(1), 1);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
}

TEST(FirstDownFileHandleEventTest, OneInstancePerProcess) {
  FirstDownFileHandleEvent& event = ServiceConfigNS::Singleton<FirstDownFileHandleEvent>::GetInstance();
  EXPECT_EQ(&event, &ServiceConfigNS::Singleton<FirstDownFileHandleEvent>::GetInstance());
  std::thread([] { ServiceConfigNS::Singleton<FirstDownFileHandleEvent>::GetInstance().Notify(); }).join();
  EXPECT_EQ(event.Wait(0), 0);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
