// Time-outs of getSyncChunk and combineSync. The client loads the transfer module beside the
// running program, so this binary runs a copy of itself from a folder where libWireFetch.dylib
// is the forwarder that gives every instance a 1 s time-out.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "Plugins/MemoWeave/Note/Model/NoteElementFactory.h"
#include "Plugins/MemoWeave/Note/Model/Tag.h"
#include "tests/support/ShortTimeoutCopy.h"
#include "tests/Plugins/MemoWeave/support/CopyEngine.h"
#include "tests/Plugins/MemoWeave/support/NoteCloud.h"

using namespace SyncService;
using namespace notetest;
namespace paths = standin::cloud::paths;

namespace {
namespace OLMAR_UNITY_ID {

const char* const kChildHost = "NOTE_API_TIMEOUT_HOST";
const char* const kTestName = "NoteApiTimeout.ChunkAndCombineSyncRetryOnTimeOuts";

// In the copy: one line per call, read by the parent.
void RunAsChild(const std::string& host) {
  notetest::CopyEngine engine;
  ASSERT_TRUE(engine.Connect(host, kOpenId, kToken));
  {
    NoteBusinessClient client;
    ASSERT_TRUE(client.InitCurl(false));
    for (int call = 0; call < 2; ++call) {
      std::list<std::shared_ptr<IElement>> elements;
      int64_t updateCount = 7, high = -3;
      bool ok = client.SyncGetSyncChunk(BusinessClientModule::NoteSync, 0, 200, updateCount, high, &elements);
      std::cout << "result chunk=" << ok << " count=" << updateCount << " high=" << high
                << " elements=" << elements.size() << std::endl;
    }
    for (int call = 0; call < 2; ++call) {
      auto tag = NoteElementFactory::MakeTag(1);
      tag->guid = "t" + std::to_string(call);
      // An update: the cloud stores a packet before its late answer, so a repeated create would
      // be refused as a duplicate.
      tag->localDataStatus = 2;
      std::list<std::shared_ptr<IElement>> packet = {tag};
      int64_t updateCount = 5;
      int32_t code = -7;
      std::string reply;
      bool ok = client.SyncCombineSync(updateCount, &packet, code, reply);
      std::cout << "result combine=" << ok << " code=" << code << " usn=" << tag->updateSequenceNum
                << " status=" << tag->localDataStatus << std::endl;
    }
  }
}

class NoteApiTimeout : public NotesDb {};

TEST_F(NoteApiTimeout, ChunkAndCombineSyncRetryOnTimeOuts) {
  if (const char* host = std::getenv(kChildHost)) {
    RunAsChild(host);
    return;
  }
  standin::cloud::StandinCloud cloud;
  ASSERT_TRUE(cloud.Start());
  cloud.AddAccount(kOpenId, kToken);
  ASSERT_GT(cloud.SeedElement(kOpenId, kNotes, "notes", Parse(R"({"guid":"n1"})")), 0);
  standin::cloud::CloudFault slow;
  slow.transport.delayMs = shorttimeout::kSlowAnswerMs;
  // Chunk: three time-outs, then one time-out and an answer. The same for combineSync.
  cloud.SetFault(paths::kSyncChunk, slow, 4);
  cloud.SetFault(paths::kCombineSync, slow, 4);

  const std::string folder = shorttimeout::CopyBeside(testsupport::SelfName());
  std::string out;
  EXPECT_EQ(
      shorttimeout::RunCopy(folder, testsupport::SelfName(), kTestName, {std::string(kChildHost) + "=" + cloud.BaseUrl()}, &out), 0)
      << out;
  const std::vector<std::string> lines = shorttimeout::ResultLines(out);
  const std::vector<std::string> expected = {
      "chunk=0 count=7 high=-3 elements=0", "chunk=1 count=1 high=1 elements=1",
      "combine=0 code=28 usn=0 status=2",
      "combine=1 code=0 usn=" + std::to_string(cloud.Element(kOpenId, kNotes, "t1")["updateSequenceNum"].asInt64()) +
          " status=0"};
  EXPECT_EQ(lines, expected) << out;
  EXPECT_EQ(cloud.RequestsTo(paths::kSyncChunk).size(), 5u);
  EXPECT_EQ(cloud.RequestsTo(paths::kCombineSync).size(), 5u);
  cloud.Stop();
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
