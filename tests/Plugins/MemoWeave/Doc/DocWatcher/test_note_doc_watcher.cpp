// The folder watcher over a real NoteSync.db and real files: the event-driven ticks must give the
// rows, notices and pass requests that comparing every file gives.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"
#include "Plugins/MemoWeave/Doc/DocWatcher/NoteDocWatcher.h"
#include "platform/FileWatch.h"
#include "tests/Plugins/MemoWeave/support/DocPassFixture.h"
#include "tests/support/TestEnv.h"

namespace {
namespace OLMAR_UNITY_ID {

namespace fs = std::filesystem;
using SyncService::NoteDocWatcher;

// A service that takes no watch, as when the machine's watch limit is reached.
class RefusingWatch : public platform::IFileWatch {
 public:
  bool Watch(const std::string&, int& errorNumber) override {
    errorNumber = ENOSPC;
    return false;
  }
  void Unwatch(const std::string&) override {}
  bool ReadEvents(std::vector<platform::FileWatchEvent>&) override { return true; }
  std::size_t WatchCount() const override { return 0; }
};

// Takes every watch and reports only what the test puts in.
class ScriptedWatch : public platform::IFileWatch {
 public:
  explicit ScriptedWatch(std::vector<platform::FileWatchEvent>* pending) : m_pending(pending) {}
  bool Watch(const std::string&, int&) override { return true; }
  void Unwatch(const std::string&) override {}
  bool ReadEvents(std::vector<platform::FileWatchEvent>& events) override {
    events.insert(events.end(), m_pending->begin(), m_pending->end());
    m_pending->clear();
    return true;
  }
  std::size_t WatchCount() const override { return 1; }

 private:
  std::vector<platform::FileWatchEvent>* m_pending;
};

class NoteDocWatcherTest : public notetest::DocPassFixture {
 public:
  void SetUp() override {
    DocPassFixture::SetUp();
    // The pass thread stays down: the watcher's pass requests wait in its queue to be counted.
    sync.Stop();
  }
  void TearDown() override {
    platform::SetFileWatchFactory(nullptr);
    DocPassFixture::TearDown();
  }

  static std::string Quoted(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out;
  }
  // A synced live document: clean rows and its file. Its path.
  std::string Synced(const std::string& guid, const std::string& name, const std::string& bytes, int deleted = 1) {
    const std::string path = documents + guid + "/" + name;
    fs::create_directories(documents + guid);
    testsupport::WriteFile(path, bytes);
    Cli("insert into Document (guid, deleted, updateSequenceNum, createTime, updateTime, name, mime, documentSize, "
        "fileID, dirty, localDataStatus) values ('" + guid + "', " + std::to_string(deleted) + ", 3, 1, 2, '" +
        Quoted(name) + "', 'pdf', " + std::to_string(bytes.size()) + ", 'f-" + guid + "', 0, 0);"
        "insert into File (guid, status, path, fileSize, checkSum, fileCreateTime, metaType, mimeType) values ('f-" +
        guid + "', 3, '" + Quoted(path) + "', " + std::to_string(bytes.size()) + ", '" + Md5(bytes) + "', 0, 3, 'pdf');");
    return path;
  }
  // dirty|localDataStatus|documentSize|checksum of a document.
  std::string State(const std::string& guid) {
    const auto rows = Rows("select a.dirty, a.localDataStatus, a.documentSize, b.checkSum from Document a join File b "
                           "on a.fileID = b.guid where a.guid = '" + guid + "';");
    if (rows.empty()) return "none";
    return rows[0][0] + "|" + rows[0][1] + "|" + rows[0][2] + "|" + rows[0][3];
  }
  std::size_t Notices(const std::string& guid) {
    std::size_t n = 0;
    for (const auto& m : WindowMessages("LOCAL_DOCUMENT_MODIFY")) n += m.text.find(guid) != std::string::npos;
    return n;
  }
  std::size_t Polls() {
    std::size_t n = 0;
    for (const auto& m : sync.queue().Waiting()) n += m.msgID == SyncService::DOC_POLL_SYNC;
    return n;
  }
  // As the file object reports it: whole seconds.
  static long long MtimeMs(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000;
  }
  void Tick(NoteDocWatcher& w) { w.OnTimer(m_timer); }

 private:
  Poco::Timer m_timer;
};

struct FileCase {
  const char* what;
  const char* name;
  bool beforeFirstTick;
  int deleted;  // 1 live, 0 in the recycle bin
  std::function<void(const std::string& path)> act;
  bool marked;
};

// Every way a file can change, on the real watch and on one refusing every folder (every tick
// then compares every file): the same rows, notices and pass requests.
TEST_F(NoteDocWatcherTest, FileOperationsGiveTheSameResultsWithAndWithoutWatches) {
  const std::vector<FileCase> cases = {
      {"written in place", "a.pdf", false, 1, [](const std::string& p) { testsupport::WriteFile(p, "edited text"); },
       true},
      {"saved by rename over", "b.pdf", false, 1,
       [](const std::string& p) {
         testsupport::WriteFile(p + ".save", "saved by rename");
         fs::rename(p + ".save", p);
       },
       true},
      {"touched, content unchanged", "c.pdf", false, 1,
       [](const std::string& p) { ASSERT_EQ(testsupport::RunProgram({"touch", "-d", "2001-02-03 04:05", p}), 0); },
       false},
      {"chmod", "d.pdf", false, 1, [](const std::string& p) { ::chmod(p.c_str(), 0600); }, false},
      {"deleted and recreated", "e.pdf", false, 1,
       [](const std::string& p) {
         fs::remove(p);
         testsupport::WriteFile(p, "recreated, longer");
       },
       true},
      // The same size in the same second: only the finer part of the time tells.
      {"same size, same second", "h.pdf", false, 1, [](const std::string& p) { testsupport::WriteFile(p, "ORIGINAL"); },
       true},
      {"a name with a quote", "it's.pdf", false, 1, [](const std::string& p) { testsupport::WriteFile(p, "quoted!"); },
       true},
      {"edited before the first tick", "f.pdf", true, 1,
       [](const std::string& p) { testsupport::WriteFile(p, "too early"); }, false},
      {"in the recycle bin", "g.pdf", false, 0, [](const std::string& p) { testsupport::WriteFile(p, "binned!!"); },
       false},
  };
  const std::pair<const char*, platform::FileWatchFactory> services[] = {
      {"inotify", nullptr},
      {"refusing", [] { return std::unique_ptr<platform::IFileWatch>(new RefusingWatch()); }},
  };
  int n = 0;
  for (const auto& service : services) {
    platform::SetFileWatchFactory(service.second);
    for (const FileCase& c : cases) {
      SCOPED_TRACE(std::string(service.first) + ": " + c.what);
      const std::string guid = "w" + std::to_string(++n);
      const std::string path = Synced(guid, c.name, "original", c.deleted);
      const std::string before = State(guid);
      NoteDocWatcher watcher;
      watcher.Init(&sync, false);
      if (c.beforeFirstTick) c.act(path);
      Tick(watcher);
      if (!c.beforeFirstTick) c.act(path);
      Tick(watcher);
      if (c.marked) {
        const std::string bytes = testsupport::ReadFile(path);
        EXPECT_EQ(State(guid), "1|5|" + std::to_string(bytes.size()) + "|" + Md5(bytes));
        EXPECT_EQ(Rows("select updateTime from Document where guid = '" + guid + "';").at(0).at(0),
                  std::to_string(MtimeMs(path)));
        EXPECT_EQ(Notices(guid), 1u);
        EXPECT_EQ(Polls(), 1u);
      } else {
        EXPECT_EQ(State(guid), before);
        EXPECT_EQ(Notices(guid), 0u);
        EXPECT_EQ(Polls(), 0u);
      }
      // A quiet tick changes nothing more.
      Tick(watcher);
      EXPECT_EQ(Notices(guid), c.marked ? 1u : 0u);
      sync.queue().RemoveIf([](const SyncService::DocMgr_Msg&) { return true; });
    }
  }
}

// Several edits in one tick: a batch and a notice each, one pass request.
TEST_F(NoteDocWatcherTest, SeveralEditsAskForOnePass) {
  const std::string a = Synced("m1", "a.pdf", "one");
  const std::string b = Synced("m2", "b.pdf", "two");
  NoteDocWatcher watcher;
  watcher.Init(&sync, false);
  Tick(watcher);
  testsupport::WriteFile(a, "one more");
  testsupport::WriteFile(b, "two more");
  Tick(watcher);
  EXPECT_EQ(State("m1").substr(0, 4), "1|5|");
  EXPECT_EQ(State("m2").substr(0, 4), "1|5|");
  EXPECT_EQ(Notices("m1") + Notices("m2"), 2u);
  EXPECT_EQ(Polls(), 1u);
}

// With watches in place a tick with nothing reported looks at no file; a lost event forces a
// comparison of every file, which finds an edit the watch never reported.
TEST_F(NoteDocWatcherTest, IdleTickStatsNothingAndOverflowComparesEverything) {
  std::vector<platform::FileWatchEvent> pending;
  platform::SetFileWatchFactory([&pending] { return std::unique_ptr<platform::IFileWatch>(new ScriptedWatch(&pending)); });
  const std::string path = Synced("o1", "a.pdf", "original");
  Synced("o2", "b.pdf", "other");
  NoteDocWatcher watcher;
  watcher.Init(&sync, false);
  Tick(watcher);
  const auto first = watcher.GetCounters();
  EXPECT_EQ(first.fullScans, 1u);
  EXPECT_EQ(first.filesStated, 2u);

  testsupport::WriteFile(path, "changed unseen");
  Tick(watcher);
  auto c = watcher.GetCounters();
  EXPECT_EQ(c.idleTicks, 1u);
  EXPECT_EQ(c.filesStated, first.filesStated);
  EXPECT_EQ(State("o1").substr(0, 4), "0|0|");

  pending.push_back({platform::FileWatchKind::kOverflow, std::string(), false});
  Tick(watcher);
  c = watcher.GetCounters();
  EXPECT_EQ(c.fullScans, 2u);
  EXPECT_EQ(State("o1").substr(0, 4), "1|5|");
  EXPECT_EQ(Notices("o1"), 1u);

  // A reported file is the only one looked at.
  testsupport::WriteFile(path, "changed and seen");
  pending.push_back({platform::FileWatchKind::kChanged, path, false});
  Tick(watcher);
  const auto last = watcher.GetCounters();
  EXPECT_EQ(last.eventTicks, 1u);
  EXPECT_EQ(last.filesStated, c.filesStated + 1);
  EXPECT_EQ(State("o1"), "1|5|16|" + Md5("changed and seen"));
}

// A document whose folder appears after the first tick is watched from then on.
TEST_F(NoteDocWatcherTest, NewDocumentFolderIsWatched) {
  Synced("n1", "a.pdf", "first");
  NoteDocWatcher watcher;
  watcher.Init(&sync, false);
  Tick(watcher);
  const std::string path = Synced("n2", "new.pdf", "arrived");
  Tick(watcher);
  EXPECT_EQ(Notices("n2"), 0u);  // arriving is no edit
  testsupport::WriteFile(path, "edited after arriving");
  Tick(watcher);
  EXPECT_EQ(State("n2").substr(0, 4), "1|5|");
  EXPECT_EQ(watcher.GetCounters().fullScans, 1u);
}

// A store without its document folder yet: the ticks compare everything until it appears, then
// watch it.
TEST_F(NoteDocWatcherTest, StoreFolderMadeAfterTheFirstTick) {
  std::filesystem::remove_all(documents);
  NoteDocWatcher watcher;
  watcher.Init(&sync, false);
  Tick(watcher);
  Tick(watcher);
  EXPECT_EQ(watcher.GetCounters().fullScans, 2u);
  const std::string path = Synced("r1", "a.pdf", "first");
  Tick(watcher);  // watches the new folder, takes the file into its snapshot
  testsupport::WriteFile(path, "edited in the new folder");
  Tick(watcher);
  const auto c = watcher.GetCounters();
  EXPECT_EQ(c.fullScans, 3u);
  EXPECT_EQ(c.eventTicks, 1u);
  EXPECT_EQ(State("r1").substr(0, 4), "1|5|");
}

// The local-data check compares the files at once and marks the cached uploads dirty.
TEST_F(NoteDocWatcherTest, SetDirtyDataMarksAnEditAtOnce) {
  const std::string path = Synced("s1", "a.pdf", "original");
  Synced("s2", "b.pdf", "cached");
  sync.m_docWatcher->Run();  // the snapshot a first tick takes
  testsupport::WriteFile(path, "edited just now");
  SyncService::DocSyncProxy::instance().AddToUploadQueue(SyncService::DocMgr_Msg(SyncService::UPLOAD_MODIFY, "s2"));
  EXPECT_TRUE(SyncService::DocSyncProxy::instance().SetDirtyData());
  EXPECT_EQ(State("s1").substr(0, 4), "1|5|");
  EXPECT_EQ(State("s2").substr(0, 4), "1|0|");
  EXPECT_EQ(Notices("s1"), 1u);
  // The cache is empty now: a second check marks nothing more.
  Cli("update Document set dirty = 0 where guid = 's2';");
  EXPECT_TRUE(SyncService::DocSyncProxy::instance().SetDirtyData());
  EXPECT_EQ(State("s2").substr(0, 2), "0|");
}

TEST(NoteDwFile, EventTexts) {
  EXPECT_EQ(SyncService::NoteDwFile(0, "p").getEventDesc(), "Add");
  EXPECT_EQ(SyncService::NoteDwFile(1, "p").getEventDesc(), "Modify");
  EXPECT_EQ(SyncService::NoteDwFile(2, "p").getEventDesc(), "Delete");
  EXPECT_EQ(SyncService::NoteDwFile(7, "p").getEventDesc(), "Unknown event type");
}

}  // namespace OLMAR_UNITY_ID
}  // namespace
