#include "Plugins/MemoWeave/Doc/DocWatcher/NoteDocWatcher.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include <utility>

#include "Plugins/MemoWeave/Common/Foundation/NoteControlInfo.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocDBHelper.h"
#include "Plugins/MemoWeave/Doc/DocCommon/DocGuard.h"
#include "Plugins/MemoWeave/Doc/DocMgr_Msg.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSync.h"
#include "Plugins/MemoWeave/Doc/DocSync/DocSyncProxy.h"
#include "base/LogHeader.h"
#include "base/PocoCommon.h"
#include "base/SqlStatement.h"
#include "base/SqlText.h"
#include "platform/FileWatch.h"

namespace SyncService {

namespace {

constexpr long kWatcherFirstTickMs = 100;
constexpr long kWatcherPeriodMs = 3000;

const char kWatcherPathQuery[] =
    "select distinct  b.path  from Document a join file b on  a.deleted = 1 and a.fileID = b.guid and trim(a.fileID) "
    "!= '' and trim(b.path) != '' ;";

// The folder that holds path, without its trailing "/"; empty for a bare name.
std::string WatcherParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return std::string();
  return path.substr(0, slash);
}

std::string WatcherTrimmed(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

}  // namespace

std::string NoteDwFile::getEventDesc() const {
  switch (static_cast<int>(m_event)) {
    case Added: return "Add";
    case Modified: return "Modify";
    case Deleted: return "Delete";
    default: return "Unknown event type";
  }
}

NoteDocWatcher::NoteDocWatcher() = default;

NoteDocWatcher::~NoteDocWatcher() {
  // A running tick still uses the snapshots.
  DocGuarded(__func__, false, [this] {
    m_timer.stop();
    return true;
  });
}

void NoteDocWatcher::Init(DocSync* docSync, bool startTimer) {
  DocGuarded(__func__, false, [&] {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_docSync = docSync;
      m_pathQuery = kWatcherPathQuery;
      m_watch = platform::NewFileWatch();
      if (!m_watch) OLOG_WARN("no file watch service: every tick compares every document file");
    }
    if (startTimer) {
      m_timer.setStartInterval(kWatcherFirstTickMs);
      m_timer.setPeriodicInterval(kWatcherPeriodMs);
      m_timer.start(Poco::TimerCallback<NoteDocWatcher>(*this, &NoteDocWatcher::OnTimer));
    }
    OLOG_INFO("NoteDocWatcher Start");
    return true;
  });
}

void NoteDocWatcher::OnTimer(Poco::Timer&) {
  DocGuarded(__func__, false, [this] {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_firstStart) {
      // Changes made before this first look are not reported: there is nothing to compare with.
      m_lastItems.clear();
      FullStep();
      m_firstStart = true;
      return true;
    }
    Tick();
    return true;
  });
}

void NoteDocWatcher::Run() {
  DocGuarded(__func__, false, [this] {
    std::lock_guard<std::mutex> lock(m_mutex);
    FullStep();
    return true;
  });
}

void NoteDocWatcher::Stop() {
  if (m_timer.getPeriodicInterval() < 1) return;
  m_timer.stop();
  OLOG_INFO("NoteDocWatcher Stop");
}

bool NoteDocWatcher::IsRunning() const { return const_cast<Poco::Timer&>(m_timer).getPeriodicInterval() > 0; }

NoteDocWatcher::Counters NoteDocWatcher::GetCounters() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_counters;
}

bool NoteDocWatcher::QueryLivePaths(std::vector<std::string>& paths) {
  paths.clear();
  std::vector<std::vector<std::string>> rows;
  if (!DocDBHelper::instance().QuerySql(m_pathQuery, rows)) return false;
  paths.reserve(rows.size());
  for (const auto& row : rows)
    if (!row.empty() && !row[0].empty()) paths.push_back(row[0]);
  return true;
}

void NoteDocWatcher::StatInto(ItemInfoMap& items, const std::string& path) {
  ++m_counters.filesStated;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  ItemInfo info;
  info.m_path = path;
  info.m_size = static_cast<std::uint64_t>(st.st_size);
  info.m_lastModified = Poco::Timestamp(static_cast<Poco::Timestamp::TimeVal>(st.st_mtim.tv_sec) * 1000000 +
                                        st.st_mtim.tv_nsec / 1000);
  items[path] = std::move(info);
}

void NoteDocWatcher::Scan(ItemInfoMap& items) {
  items.clear();
  if (!QueryLivePaths(m_livePaths)) m_livePaths.clear();
  for (const std::string& path : m_livePaths) StatInto(items, path);
}

void NoteDocWatcher::Compare(ItemInfoMap& oldItems, ItemInfoMap& newItems) {
  for (const auto& entry : newItems) {
    auto old = oldItems.find(entry.first);
    if (old == oldItems.end()) {
      OnItemAdded(NoteDwFile(NoteDwFile::Added, entry.second.m_path));
      continue;
    }
    if (old->second.m_size != entry.second.m_size || old->second.m_lastModified != entry.second.m_lastModified)
      OnItemModified(NoteDwFile(NoteDwFile::Modified, entry.second.m_path));
    oldItems.erase(old);
  }
  for (const auto& entry : oldItems) OnItemRemoved(NoteDwFile(NoteDwFile::Deleted, entry.second.m_path));
}

void NoteDocWatcher::FullStep() {
  ++m_counters.fullScans;
  // What waits describes changes this scan sees anyway.
  if (m_watch) {
    std::vector<platform::FileWatchEvent> stale;
    m_watch->ReadEvents(stale);
  }
  Scan(m_curItems);
  m_watchIncomplete = !WatchFolders(m_livePaths);
  Compare(m_lastItems, m_curItems);
  m_lastItems.swap(m_curItems);
  m_curItems.clear();
}

void NoteDocWatcher::Tick() {
  if (!m_watch || m_watchIncomplete) {
    FullStep();
    return;
  }
  std::vector<platform::FileWatchEvent> events;
  if (!m_watch->ReadEvents(events)) {
    OLOG_WARN("file watch unreadable, comparing every document file");
    FullStep();
    return;
  }
  for (const auto& e : events)
    if (e.kind == platform::FileWatchKind::kOverflow) {
      OLOG_INFO("file watch lost events, comparing every document file");
      FullStep();
      return;
    }
  if (events.empty() && m_pending.empty()) {
    ++m_counters.idleTicks;
    return;
  }
  EventStep(events);
}

void NoteDocWatcher::EventStep(const std::vector<platform::FileWatchEvent>& events) {
  ++m_counters.eventTicks;
  std::set<std::string> touched;
  for (const auto& e : events) {
    if (e.kind == platform::FileWatchKind::kGone) {
      m_watched.erase(e.path);
      // A store folder made again must be watched again: until then the ticks compare everything.
      if (m_roots.count(e.path)) m_watchIncomplete = true;
      // Its files went with it.
      const std::string prefix = e.path + "/";
      for (auto it = m_lastItems.lower_bound(prefix);
           it != m_lastItems.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it)
        touched.insert(it->first);
      continue;
    }
    if (e.isFolder) {
      // A new document folder is watched at once: its file may be written before its rows.
      if (e.kind == platform::FileWatchKind::kChanged && m_watched.count(WatcherParentOf(e.path)) &&
          !m_watched.count(e.path)) {
        int err = 0;
        if (m_watch->Watch(e.path, err)) {
          m_watched.insert(e.path);
          // What was written before the watch began is looked at now.
          std::error_code ec;
          for (std::filesystem::directory_iterator it(e.path, ec), end; !ec && it != end; it.increment(ec))
            touched.insert(e.path + "/" + it->path().filename().string());
        } else {
          ++m_counters.watchesRefused;
          m_watchIncomplete = true;
        }
      }
      continue;
    }
    touched.insert(e.path);
  }
  // Files still waiting for their rows are looked at again, for a minute at most.
  constexpr int kWatcherPendingTicks = 20;
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    touched.insert(it->first);
    it = ++it->second > kWatcherPendingTicks ? m_pending.erase(it) : std::next(it);
  }
  // Path order, as a full comparison reports them.
  for (const std::string& path : touched) {
    ItemInfoMap fresh;
    StatInto(fresh, path);
    auto old = m_lastItems.find(path);
    if (fresh.empty()) {
      // Gone or not a file: a full scan leaves it out.
      if (old != m_lastItems.end()) m_lastItems.erase(old);
      m_pending.erase(path);
      continue;
    }
    const ItemInfo& now = fresh.begin()->second;
    if (old != m_lastItems.end() && old->second.m_size == now.m_size &&
        old->second.m_lastModified == now.m_lastModified)
      continue;
    if (!IsLivePath(path)) {
      if (old != m_lastItems.end()) m_lastItems.erase(old);
      m_pending.emplace(path, 0);
      continue;
    }
    m_pending.erase(path);
    const bool known = old != m_lastItems.end();
    m_lastItems[path] = now;
    // New to the snapshot counts as added, as in a full comparison: a pass may be writing its file
    // and rows just now.
    if (known) OnItemModified(NoteDwFile(NoteDwFile::Modified, now.m_path));
  }
}

bool NoteDocWatcher::IsLivePath(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  // Asked for every reported file: bound, it compiles once. "+a.deleted" keeps SQLite from
  // walking every live document by that index: the file's path finds its one row instead.
  return DocDBHelper::instance().QueryBound(
      SystemTool::SqlStatement("select 1 from Document a join file b on +a.deleted = 1 and a.fileID = b.guid and "
                               "trim(a.fileID) != '' and b.path = ? limit 1 ;")
          .Text(path),
      rows);
}

bool NoteDocWatcher::WatchFolders(const std::vector<std::string>& paths) {
  if (!m_watch) return false;
  std::set<std::string> roots;
  for (const std::string& store : NoteControlInfo::GetInstance()->GetUserAllStoreDirs())
    if (!store.empty()) roots.insert(WatcherTrimmed(store + "/Note/Document"));
  const std::string assets = NoteControlInfo::GetInstance()->GetDocumentAssets();
  const std::string current = assets.empty() ? std::string() : WatcherTrimmed(assets);
  if (!current.empty()) roots.insert(current);
  std::set<std::string> wanted;
  for (const std::string& path : paths) {
    const std::string folder = WatcherParentOf(path);
    if (folder.empty()) continue;
    wanted.insert(folder);
    const std::string root = WatcherParentOf(folder);
    if (!root.empty()) roots.insert(root);
  }
  bool complete = true;
  const auto watch = [&](const std::string& folder, bool mustExist) {
    if (m_watched.count(folder)) return;
    int err = 0;
    if (m_watch->Watch(folder, err)) {
      m_watched.insert(folder);
      return;
    }
    // A missing document folder has nothing to report; a missing store folder would hide the
    // folders made in it, so the ticks compare everything until it is there.
    if ((err == ENOENT || err == ENOTDIR) && !mustExist) return;
    if (err != ENOENT && err != ENOTDIR) ++m_counters.watchesRefused;
    complete = false;
  };
  // Stores first, then every document folder in them, live or not (a document back from the
  // recycle bin is edited in place): a folder made in between shows as an event.
  for (const std::string& root : roots) watch(root, root == current);
  m_roots = roots;
  for (const std::string& root : roots) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->is_directory(ec)) wanted.insert(root + "/" + it->path().filename().string());
  }
  for (const std::string& folder : wanted) watch(folder, false);
  return complete;
}

void NoteDocWatcher::OnItemModified(const NoteDwFile& event) {
  OLOG_INFO("%s:%s", event.getEventDesc(), event.m_path);
  std::vector<std::vector<std::string>> rows;
  if (!DocDBHelper::instance().QueryBound(
          SystemTool::SqlStatement(
              "select a.guid ,b.guid ,b.checksum from document a  join file b  on a.fileID = b.guid and  path = ? ;")
              .Text(PocoCommon::FormatPathFile(event.m_path)),
          rows) ||
      rows.empty() || rows.front().size() < 3)
    return;
  const std::string docGuid = rows.front()[0];
  const std::string fileGuid = rows.front()[1];
  const std::string stored = rows.front()[2];
  if (!PocoCommon::FileIsExist(event.m_path)) {
    // Gone before its digest could be taken: there is no new content to send.
    OLOG_SENSITIVE("changed file gone before its digest, nothing marked :%s", event.m_path);
    return;
  }
  const std::string md5 = PocoCommon::GetFileMD5(event.m_path);
  if (md5.empty()) {
    OLOG_SENSITIVE("changed file unreadable, nothing marked :%s", event.m_path);
    return;
  }
  if (md5 == stored) {
    OLOG_INFO("no need to upload(md5) ,guid:%s ", docGuid);
    return;
  }
  const long long size = PocoCommon::GetFileSize(event.m_path);
  const long long time = PocoCommon::GetFileModifyTime(event.m_path);
  std::vector<std::string> batch;
  using SystemTool::SqlText::Literal;
  batch.push_back("update document set updateTime = " + std::to_string(time) + " ,documentSize = " +
                  std::to_string(size) + " ,localDataStatus = 5 ,dirty = 1 where guid = " + Literal(docGuid) + " ;");
  batch.push_back("update file set fileSize = " + std::to_string(size) + " ,checksum = " + Literal(md5) +
                  " where guid = " + Literal(fileGuid) + " ;");
  DocDBHelper::instance().BatExecSql(batch);
  DocSyncProxy::instance().NotifyUIRefresh(docGuid);
  if (m_docSync) {
    DocMgr_Msg poll(DOC_POLL_SYNC, std::string());
    m_docSync->AddToQueue(poll);
  }
}

void NoteDocWatcher::OnItemAdded(const NoteDwFile&) {}

void NoteDocWatcher::OnItemRemoved(const NoteDwFile&) {}

}  // namespace SyncService
