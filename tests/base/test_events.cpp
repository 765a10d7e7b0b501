// The callback registry behind the plug-ins' events.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/Sync/Events.h"

namespace {
namespace OLMAR_UNITY_ID {

// Ids count up from 1, and callbacks fire in the order they were added. Removing an unknown id
// such as 99 does nothing.
TEST(Events, IdsOrderAndRemoval) {
  SystemTool::Events<std::function<void()>> events;
  std::vector<int> calls;
  int a = events.Add([&] { calls.push_back(1); });
  int b = events.Add([&] { calls.push_back(2); });
  int c = events.Add([&] { calls.push_back(3); });
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 3);
  events.Remove(b);
  events.Remove(99);
  events.Fire();
  EXPECT_EQ(calls, (std::vector<int>{1, 3}));
  // The id 2 is free again but is not reused.
  EXPECT_EQ(events.Add([] {}), 4);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
