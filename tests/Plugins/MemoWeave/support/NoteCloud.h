#pragma once
// The stand-in cloud with one signed-in account, the control block pointing at it, and note API
// clients made on demand.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Common/Model/AccountHelper.h"
#include "Plugins/MemoWeave/Note/Business/NoteBusinessClient.h"
#include "outside/cloud/CloudPaths.h"
#include "outside/cloud/StandinCloud.h"
#include "outside/weavehost/RecordingController.h"
#include "tests/Plugins/MemoWeave/support/SignedInCloud.h"
#include "tests/support/TestHelpers.h"

namespace notetest {

class NoteCloud : public SignedInCloud<SyncService::NoteBusinessClient> {
 protected:
  SyncService::NoteBusinessClient& Client() { return MakeClient(false); }

  int64_t Seed(const std::string& kind, const std::string& json) {
    int64_t usn = cloud.SeedElement(kOpenId, kNotes, kind, Parse(json));
    EXPECT_GT(usn, 0) << json;
    return usn;
  }

  // The next `times` answers of path are this envelope.
  void Envelope(const char* path, int code, const std::string& dataJson, int times = 1) {
    standin::cloud::CloudFault fault;
    fault.replaceEnvelope = true;
    fault.envelopeCode = code;
    fault.envelopeMsg = "m";
    if (!dataJson.empty()) fault.envelopeData = Parse(dataJson);
    cloud.SetFault(path, fault, times);
  }

  void Transport(const char* path, const standin::Faults& transport, int times = 1) {
    standin::cloud::CloudFault fault;
    fault.transport = transport;
    cloud.SetFault(path, fault, times);
  }

};

}  // namespace notetest
