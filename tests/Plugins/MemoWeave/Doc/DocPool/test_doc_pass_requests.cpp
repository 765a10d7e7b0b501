// The cloud requests of whole passes, read from the stand-in's log: which requests a pass sends
// and in which order, for new, changed, deleted and unchanged documents. The pool's two threads
// interleave their documents, so within a download batch the requests are compared as a sorted
// list; the order inside each document, and that no thread starts a document before it finished
// the one before, are checked on the log itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/Plugins/MemoWeave/support/DocPassFixture.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace paths = standin::cloud::paths;
using notetest::docpaths::kCreateSync;
using notetest::docpaths::kDeleteSync;
using notetest::docpaths::kGetBatch;
using notetest::docpaths::kUpdateSync;

const char* const kDocumentGet = "/tbusiness/document/get";

// One request of the log: its label, the document it names (downloads only) and whether a pool
// thread sends it while a download batch runs.
struct Labelled {
  std::string label;
  std::string document;
  bool pool = false;
};

class DocPassRequests : public notetest::DocPassFixture {
 public:
  // A file's bytes name it: the table's files are short and all differ.
  std::string FileOf(const std::string& metaId) const { return cloud.FileBytes(metaId); }

  static std::string Guids(const Json::Value& list) {
    std::vector<std::string> guids;
    for (const Json::Value& d : list) guids.push_back(d.isString() ? d.asString() : d["guid"].asString());
    std::sort(guids.begin(), guids.end());
    std::string out;
    for (const std::string& g : guids) out += (out.empty() ? "" : ",") + g;
    return out;
  }

  Labelled Label(const standin::cloud::CloudRequest& r) const {
    const std::string& p = r.path;
    if (p == paths::kSyncState) return {"getSyncState", "", false};
    if (p == paths::kSyncChunk) return {"getSyncChunk after " + r.json["afterUsn"].asString(), "", false};
    if (p == kGetBatch) return {"getBatch " + Guids(r.json["list"]), "", false};
    if (p == kCreateSync || p == kUpdateSync)
      return {(p == kCreateSync ? "createSync " : "updateSync ") + Guids(r.json["documents"]), "", false};
    if (p == kDeleteSync)
      return {"deleteSync remove " + Guids(r.json["remove"]["documents"]) + " delete " +
                  Guids(r.json["delete"]["documents"]),
              "", false};
    if (p == paths::kPreUpload) return {"preUpload " + r.json["fileSize"].asString() + " bytes", "", false};
    if (p == paths::kUpload) return {"upload " + r.body, "", false};
    if (p == paths::kStsToken) {
      const int type = r.json["tokenType"].asInt();
      return {"token " + std::to_string(type), "", type == 2};
    }
    if (p == paths::kFileInfo) {
      const std::string file = FileOf(r.json["metaId"].asString());
      return {"fileInfo " + file, file, true};
    }
    if (p == paths::kDownload) {
      const std::string file = FileOf(r.QueryValue("metaId"));
      return {"download " + file, file, true};
    }
    if (p == kDocumentGet) return {"documentGet " + r.json["guid"].asString(), r.json["guid"].asString(), true};
    return {r.method + " " + p, "", false};
  }

  // The pass's requests as one text: the others in their order, each run of download-batch
  // requests as its sorted list in braces, split where the recycle-bin batch (documents named
  // by laterBatch) begins. Checks on the way that each document's file information comes before
  // its download, that at most two documents are under way at once, and that no document of the
  // first batch sends anything once the second began.
  std::string Shape(const std::set<std::string>& laterBatch) const {
    std::vector<Labelled> log;
    for (const auto& r : cloud.Requests()) log.push_back(Label(r));
    std::map<std::string, std::pair<std::size_t, std::size_t>> span;  // first and last request
    for (std::size_t i = 0; i < log.size(); ++i) {
      if (log[i].document.empty()) continue;
      auto found = span.find(log[i].document);
      if (found == span.end())
        span[log[i].document] = {i, i};
      else
        found->second.second = i;
    }
    for (std::size_t i = 0; i < log.size(); ++i) {
      int underWay = 0;
      for (const auto& s : span) underWay += s.second.first <= i && i <= s.second.second;
      EXPECT_LE(underWay, 2) << "at request " << i << ": " << log[i].label;
    }
    std::map<std::string, std::vector<std::string>> perDocument;
    for (const Labelled& l : log)
      if (!l.document.empty()) perDocument[l.document].push_back(l.label.substr(0, l.label.find(' ')));
    for (const auto& d : perDocument) {
      const auto info = std::find(d.second.begin(), d.second.end(), "fileInfo");
      const auto download = std::find(d.second.begin(), d.second.end(), "download");
      if (download != d.second.end()) {
        EXPECT_LT(info, download) << d.first;
      }
    }

    std::string out;
    std::vector<std::string> run;
    bool later = false;
    const auto close = [&] {
      if (run.empty()) return;
      std::sort(run.begin(), run.end());
      std::string text;
      for (const std::string& l : run) text += (text.empty() ? "" : "; ") + l;
      out += (out.empty() ? "" : " | ") + ("{" + text + "}");
      run.clear();
    };
    for (const Labelled& l : log) {
      if (!l.pool) {
        close();
        later = false;
        out += (out.empty() ? "" : " | ") + l.label;
        continue;
      }
      const bool inLater = !l.document.empty() && laterBatch.count(l.document) > 0;
      if (inLater && !later) {
        close();
        later = true;
      }
      if (later && !l.document.empty()) {
        EXPECT_TRUE(inLater) << l.label << " after the recycle-bin batch began";
      }
      run.push_back(l.label);
    }
    close();
    return out;
  }
};

TEST_F(DocPassRequests, EachPassAsksWhatItAskedBefore) {
  struct Pass {
    const char* name;
    std::function<void()> change;
    bool result;
    std::set<std::string> recycleBinBatch;
    const char* requests;
  };
  const std::vector<Pass> passes = {
      {"new documents, one in the recycle bin",
       [&] {
         CloudDoc("a", "a.pdf", "alpha");
         CloudDoc("b", "b.pdf", "bravo");
         CloudDoc("c", "c.pdf", "charlie");
         CloudDoc("d", "d.pdf", "delta");
         CloudDoc("e", "e.pdf", "echo");
         CloudDoc("r", "r.pdf", "in the bin", 0);
       },
       true,
       {"in the bin"},
       "getSyncState | getSyncChunk after 0 | getBatch r | {download alpha; download bravo; download charlie; "
       "download delta; download echo; fileInfo alpha; fileInfo bravo; fileInfo charlie; fileInfo delta; "
       "fileInfo echo; token 2; token 2; token 2; token 2; token 2} | {download in the bin; fileInfo in the bin; "
       "token 2}"},
      {"changed on both sides, an edit the pass never saw",
       [&] {
         CloudDoc("a", "a.pdf", "alpha v2");
         LocalEdit("b", "bravo edited");
         LocalNew("n", "n.pdf", "new local");
         // Saved over without the watcher seeing it, while the cloud changed it too.
         testsupport::WriteFile(documents + "e/e.pdf", "echo saved");
         CloudDoc("e", "e.pdf", "echo v2");
       },
       false,
       {},
       "getSyncState | getSyncChunk after 7 | {download alpha v2; fileInfo alpha v2; token 2} | preUpload 12 bytes "
       "| token 1 | upload bravo edited | updateSync b | preUpload 9 bytes | upload new local | createSync n"},
      {"recycled and deleted on both sides",
       [&] {
         CloudRemove("c", false);
         CloudRemove("d", true);
         LocalRecycle("b");
       },
       true,
       {"charlie"},
       "getSyncState | getSyncChunk after 8 | getBatch c | {download echo v2; fileInfo echo v2; fileInfo new local; "
       "token 2} | {fileInfo charlie} | deleteSync remove b delete "},
      {"nothing changed", [] {}, true, {}, "getSyncState"},
  };
  for (const Pass& pass : passes) {
    SCOPED_TRACE(pass.name);
    pass.change();
    cloud.ClearRequests();
    EXPECT_EQ(Poll(), pass.result);
    EXPECT_EQ(Shape(pass.recycleBinBatch), pass.requests);
  }
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
