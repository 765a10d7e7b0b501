// Faults at every request of an upload: the failed task leaves no corrupt item in the cloud and
// keeps its row's upload mark; once the fault clears, the picture arrives once, byte-exact.
#include <gtest/gtest.h>

#include "tests/Plugins/GalleryWeave/support/UploadFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::albumpaths;
using standin::cloud::CloudFault;

class UploadFaults : public albumtest::UploadTest {
 protected:
  void SetUp() override {
    UploadTest::SetUp();
    if (HasFatalFailure()) return;
    album.SetThumbNeeded(true);
  }
};

TEST_F(UploadFaults, EveryRequestEveryFault) {
  struct Stage {
    const char* name;
    const char* path;
    std::size_t size;
    int skip;                // requests of the path that pass first
    bool confirmsHeldBytes;  // the upload answers 25999, so the confirmation is asked
    bool taskFails;          // a thumbnail failure does not fail the task
  };
  const Stage stages[] = {
      {"preUpload", paths::kPreUpload, 700, 0, false, true},
      {"thumbUpload", paths::kThumbUpload, 700, 0, false, false},
      {"upload", paths::kUpload, 700, 0, false, true},
      {"a part", paths::kRangeUpload, 2500, 1, false, true},
      {"confirm", paths::kConfirmUpload, 700, 0, true, true},
      {"confirmRange", paths::kConfirmRangeUpload, 2500, 0, false, true},
  };
  auto code = [](int c) {
    CloudFault f;
    f.replaceEnvelope = true;
    f.envelopeCode = c;
    f.envelopeMsg = "scripted";
    return f;
  };
  CloudFault http500;
  http500.transport.status = 500;
  CloudFault malformed;
  malformed.nonObjectRoot = true;
  CloudFault cut;
  cut.transport.closeAfterBytes = 5;
  const std::pair<const char*, CloudFault> faults[] = {
      {"401", code(401)}, {"20005", code(20005)}, {"HTTP 500", http500}, {"malformed envelope", malformed},
      {"cut body", cut},
  };
  std::int64_t id = 1;
  for (const auto& stage : stages) {
    for (const auto& f : faults) {
      SCOPED_TRACE(std::string(stage.name) + ": " + f.first);
      const auto item = AddItem(id, stage.size, static_cast<unsigned>(100 + id));
      CloudFault fault = f.second;
      fault.skipRequests = stage.skip;
      album.SetFault(stage.path, fault);
      if (stage.confirmsHeldBytes) {
        CloudFault held;
        held.storeThenCode = AlbumSpace::SyncUp::kCodeAlreadyHeld;
        album.SetFault(paths::kUpload, held);
      }
      EXPECT_EQ(Upload(id), !stage.taskFails);
      EXPECT_EQ(CorruptItems(), 0);
      if (stage.taskFails) {
        EXPECT_EQ(Local(id, "schedule_task, renew_times"), "1|1\n");
        // As a sync pass with the analysis does.
        album.ClearFaults();
        Sql("update AlbumLocal set renew_times=0 where front_id=" + std::to_string(id) + ";");
        EXPECT_TRUE(Upload(id));
      }
      album.ClearFaults();
      EXPECT_EQ(Local(id, "schedule_task, renew_times"), "0|0\n");
      EXPECT_EQ(CopiesOf(item), 1);
      EXPECT_TRUE(StoredExactly(item));
      ++id;
    }
  }
  EXPECT_EQ(CorruptItems(), 0);
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
