/*
 * Feeds the polling-time lookup downloaded documents that are huge, very deeply nested, wrongly
 * typed or without content, and checks that it still answers with a sensible interval. Each case
 * writes its text where the store looks for the downloaded file, initialises a new store and asks
 * for a grid of modules and page states. The expected answer comes from a function in the case: a
 * document with no usable item must give the built-in answers. A log record then shows how the
 * document was taken.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Plugins/ParamDepot/Common/data/Singleton.h"
#include "Plugins/ParamDepot/Module/ConfigData/ServiceConfigComData.h"
#include "Plugins/ParamDepot/Module/File/FileHandle.h"
#include "tests/Plugins/ParamDepot/support/CfgLog.h"
#include "tests/Plugins/ParamDepot/support/ConfigFolder.h"

namespace {
namespace OLMAR_UNITY_ID {

using ServiceConfigNS::FileHandle;
using ServiceConfigNS::ServiceConfigComData;
using ServiceConfigNS::Singleton;

constexpr int kItems = 100000;
constexpr std::size_t kLargeSize = 5u << 20;

// 100,000 general items over the three statuses, over 5 MiB: item i has cycle 5 + i seconds. Every
// member is there, so the parse writes its summary and no record per item.
std::string LargeDocument() {
  std::string text = R"({"generalSets":[)";
  for (int i = 0; i < kItems; ++i) {
    // The comma goes before each item but the first, because a trailing one would make the array
    // invalid JSON.
    if (i) text += ",";
    text += R"({"status":)" + std::to_string(i % 3 + 1) + R"(,"cycle":)" + std::to_string(5 + i) +
            R"(,"unit":1,"statusName":"","unitName":"","json":""})";
  }
  text += "]}";
  // Guards the test itself: if the item text were shortened, the case would no longer be as large
  // as its name says.
  EXPECT_GE(text.size(), kLargeSize);
  return text;
}

// The brackets balance, so the text is well-formed JSON and only its depth can be the reason for a
// refusal.
std::string DeepDocument() {
  constexpr int kDepth = 100000;
  return R"({"generalSets":)" + std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
}

struct HostileCase {
  const char* name;
  std::string text;
  // The answer for a module and page state.
  std::function<std::int64_t(int module, int state)> expected;
  std::string record;  // a record that shows how the document was taken
};

// What the built-in document answers.
std::int64_t BuiltIn(int module, int state) {
  // Indexed by page state 0 to 2, in seconds. Module 1 has its own row; the others, including
  // numbers that name no module, share the general one. For example, module 1 in state 2 gives
  // 300, module 4 in state 2 gives 28800.
  const std::int64_t general[] = {5, 1800, 28800};
  const std::int64_t calendar[] = {5, 300, 300};
  if (state < 0 || state > 2) return 5;
  return module == 1 ? calendar[state] : general[state];
}

TEST(HostileDocumentTest, EveryLookupStillAnswers) {
  const std::vector<HostileCase> cases{
      {"over 5 MiB with 100,000 items: the last item of a status wins", LargeDocument(),
       [](int, int state) -> std::int64_t {
         if (state < 0 || state > 2) return 5;
         // The last i with i % 3 == state.
         int last = kItems - 1;
         while (last % 3 != state) --last;
         // Later items replace earlier ones of the same status. With 100,000 items the last index
         // is 99999, which is divisible by 3, so state 0 gives 100004, state 1 stops at 99997 and
         // gives 100002, and state 2 stops at 99998 and gives 100003.
         return 5 + last;
       },
       "common:{status:1,time:5}"},
      {"nesting 100,000 levels deep is refused", DeepDocument(), BuiltIn, "Parse jsonStr data error:["},
      {"strings where numbers belong",
       R"({"generalSets":[{"status":"1","cycle":"5","unit":"1"},{"status":1,"cycle":"9","unit":1}],)"
       R"("chileModelSets":[{"model":"1","generalSets":[{"status":"2","cycle":"x","unit":2}]},)"
       R"({"model":1,"generalSets":"many"}]})",
       BuiltIn, "invalid seconds:-1, cycle:0, unit:0, skip"},
      {"a byte-order mark only", "\xEF\xBB\xBF", BuiltIn, "Parse jsonStr data error:["},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    cfgtest::LogWindow log;
    cfgtest::ConfigFolder dir;
    // The file handler is shared by the whole process, so it has to be pointed at this case's
    // folder before Init reads from there.
    Singleton<FileHandle>::GetInstance().InitFilePath(dir.exe);
    testsupport::WriteFile(dir.stored, c.text);
    ServiceConfigComData store;
    ASSERT_TRUE(store.Init());
    // The ranges run past the known values on purpose: module 4 and state 3 must be answered too.
    for (int module = 0; module < 5; ++module) {
      for (int state = 0; state < 4; ++state) {
        const std::int64_t seconds = store.GetConfigPollingTime(module, state);
        // Five seconds is the least a caller may get, whatever the document says; a smaller value
        // would mean polling too often.
        EXPECT_GE(seconds, 5);
        EXPECT_EQ(seconds, c.expected(module, state)) << "module " << module << " state " << state;
      }
    }
    EXPECT_TRUE(log.Has(cfgtest::kInfo, "read file:" + dir.stored));
    bool shown = false;
    // One matching record is enough, as the parse may write others around it.
    for (const cfgtest::Record& r : log.Records()) shown = shown || r.text.find(c.record) != std::string::npos;
    EXPECT_TRUE(shown) << c.record;
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
