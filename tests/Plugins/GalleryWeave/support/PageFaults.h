#pragma once
// Named faults of one feed page, shared by the album and item fault tests so each feed meets the
// same faults under the same names, and the steps those tests take around them.
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "outside/cloud/FaultTable.h"
#include "tests/Plugins/GalleryWeave/support/EngineFixture.h"

namespace albumtest {

struct PageFault {
  const char* name;
  standin::cloud::CloudFault fault;
  bool tokenRefused;
  // A transfer that fails is tried once more at once: the fault then covers both tries.
  int times;
};

inline PageFault NamedFault(const char* name, bool tokenRefused, int times,
                            const std::function<void(standin::cloud::CloudFault&)>& set) {
  PageFault p{name, {}, tokenRefused, times};
  set(p.fault);
  return p;
}
inline PageFault Code401(const std::string& msg = "") {
  return NamedFault("code 401", true, 1, [&](standin::cloud::CloudFault& f) {
    f.replaceEnvelope = true;
    f.envelopeCode = 401;
    f.envelopeMsg = msg;
  });
}
inline PageFault Http500() {
  return NamedFault("HTTP 500", false, 2, [](standin::cloud::CloudFault& f) { f.transport.status = 500; });
}
inline PageFault EnvelopeInArray() {
  return NamedFault("an envelope inside an array", false, 1, [](standin::cloud::CloudFault& f) { f.nonObjectRoot = true; });
}
inline PageFault BrokenBody() {
  return NamedFault("a broken body", false, 2, [](standin::cloud::CloudFault& f) { f.transport.malformedBody = true; });
}
inline PageFault CutBody() {
  return NamedFault("a cut body", false, 2, [](standin::cloud::CloudFault& f) { f.transport.closeAfterBytes = 40; });
}
inline PageFault HasMoreStuck() {
  return NamedFault("hasMore without a higher version", false, 1,
                    [](standin::cloud::CloudFault& f) { f.hasMoreStuck = true; });
}

// The faults any page of either feed can meet.
inline std::vector<PageFault> AnyPageFaults() {
  return {Code401("login expired"), Http500(), EnvelopeInArray(), BrokenBody(), CutBody()};
}

// The fault from the given page (from 1) of its path on.
inline standin::cloud::CloudFault AtPage(const PageFault& fault, int page) {
  standin::cloud::CloudFault f = fault.fault;
  f.skipRequests = page - 1;
  return f;
}

class PageFaultFixture : public EngineFixture {
 protected:
  // A new engine over a new store, with the fault at the page of path, after its first pass.
  void StartWithFault(const char* path, const PageFault& fault, int page, int passMs) {
    engine.reset();
    std::remove(dbPath.c_str());
    host.Clear();
    passes = 0;
    album.SetFault(path, AtPage(fault, page), fault.times);
    ASSERT_TRUE(Make());
    ASSERT_TRUE(WaitPasses(1, passMs));
  }
  // The host heard this one failure, as ("photo", code, " ").
  void ExpectOneFailure(int code) {
    const auto failures = host.Failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].module, "photo");
    EXPECT_EQ(failures[0].code, code);
    EXPECT_EQ(failures[0].detail, " ");
  }
  // What the window does after a refused login.
  void SignInAgain() {
    stLoginInfo login = engine->LoginInfo();
    engine->UserLogin(login);
  }
  // The lines sqlite3 prints for the query.
  std::set<std::string> Lines(const std::string& query) {
    std::set<std::string> lines;
    const std::string out = Sql(query);
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
      lines.insert(out.substr(start, end - start));
    return lines;
  }
};

}  // namespace albumtest
