/*
 * Offers folder operations, path text helpers and file queries on string paths. Paths become
 * Boost.Filesystem paths through ToPath and come back through FromPath. Most failures end as a
 * false or empty result, with the reason reported on the way, so callers need no exception
 * handling for the error_code calls. Copy and GetAllFiles walk a tree with an iterator that can
 * throw, and therefore run inside ReportingErrors. The slash helpers work on text alone and never
 * look at the disk.
 */
#include "base/IO/Directory.h"

#include "base/IO/PathElement.h"

#include <string.h>

#include <cerrno>
#include <iostream>

#include <boost/filesystem/operations.hpp>

#include "base/IO/FileSystemError.h"
#include "platform/DiskSpace.h"
#include "platform/ExecutablePath.h"

namespace fs = boost::filesystem;

namespace SystemTool {
namespace IO {

using namespace fsdetail;

namespace {

// Every backslash becomes a slash, even one that is a legal part of a POSIX file name.
std::string SlashForm(const std::string& path) {
  std::string out = path;
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::string SystemErrorText(int errorNumber) {
  char buf[256] = {0};
  // GNU strerror_r may hand back a static text instead of filling buf.
  const char* text = ::strerror_r(errorNumber, buf, sizeof(buf));
  return text ? std::string(text) : std::string();
}

// True when dst is src or lies below it (after resolving "." , ".." and links).
bool IsSameOrBelow(const fs::path& src, const fs::path& dst) {
  if (IsInsideFolder(src.string(), dst.string())) return true;
  // The same folder under another spelling (a trailing "/", ".", a link) is one file system object.
  boost::system::error_code ec;
  // A target that does not exist yet is not equivalent to anything, so the answer is then false
  // and a copy to a new folder can go ahead.
  return fs::equivalent(src, dst, ec) && !ec;
}

fs::copy_options CopyOptions(bool overwrite) {
  return overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none;
}

}  // namespace

// A folder that already exists sets no error and counts as success. Without recursive, the parent
// must exist.
bool Directory::Create(const std::string& path, bool recursive) {
  if (path.empty()) return false;
  boost::system::error_code ec;
  if (recursive)
    fs::create_directories(ToPath(path), ec);
  else
    fs::create_directory(ToPath(path), ec);
  if (ec) {
    Report(ec);
    return false;
  }
  return true;
}

bool Directory::Delete(const std::string& path, bool recursive) {
  if (path.empty()) return false;
  boost::system::error_code ec;
  if (recursive) {
    // A missing path is no error for remove_all, so a recursive delete of it succeeds.
    fs::remove_all(ToPath(path), ec);
    if (ec) {
      Report(ec);
      return false;
    }
    return true;
  }
  // remove returns false for a missing path as well as on an error, so here a missing folder gives
  // false. A folder that still has entries also fails.
  if (!fs::remove(ToPath(path), ec)) {
    Report(ec);
    return false;
  }
  return true;
}

// Stops at the first failure and leaves what was already copied in place. Without overwrite, an
// existing target file is such a failure.
bool Directory::Copy(const std::string& from, const std::string& to, bool overwrite) {
  if (from.empty() || to.empty()) return false;
  // Both roots end in "/", so the part below the source can be appended directly: from "a/b" to
  // "c", entry "a/b/x/y.txt" gives "x/y.txt" and the target "c/x/y.txt".
  const std::string srcRoot = AddEnding(from);
  const std::string dstRoot = AddEnding(to);
  return ReportingErrors(false, [&] {
    // A target inside the source would be walked while it grows; the same folder would have
    // every file emptied by copying it onto itself.
    if (IsSameOrBelow(ToPath(srcRoot), ToPath(dstRoot))) {
      Report(EINVAL, "copy: target folder \"" + to + "\" lies inside source folder \"" + from + "\"");
      return false;
    }
    fs::recursive_directory_iterator it(ToPath(srcRoot));
    const fs::recursive_directory_iterator end;
    for (; it != end; ++it) {
      const std::string entry = GetSearchItem(it);
      // Names below the root are kept as the file system spells them.
      const std::string rel = entry.compare(0, srcRoot.size(), srcRoot) == 0
                                  ? entry.substr(srcRoot.size())
                                  : FromPath(ToPath(entry).lexically_relative(ToPath(srcRoot)));
      const std::string target = dstRoot + rel;
      if (IsDirectory(entry)) {
        // Folders are created as they are met, so empty ones are copied too.
        if (!IsExisted(target) && !Create(target, true)) return false;
        continue;
      }
      const std::string parent = GetParentPath(target);
      if (!parent.empty() && !IsExisted(parent) && !Create(parent, true)) return false;
      boost::system::error_code ec;
      fs::copy_file(ToPath(entry), ToPath(target), CopyOptions(overwrite), ec);
      if (ec) {
        Report(ec);
        return false;
      }
    }
    return true;
  });
}

// A failure is only printed to standard output; the caller gets no sign of it.
void Directory::ChangePermission(const std::string& path, fs::perms perms) {
  if (path.empty()) return;
  boost::system::error_code ec;
  fs::permissions(ToPath(path), perms, ec);
  if (ec) std::cout << "Error:" << ec.message() << "\n" << std::flush;
}

std::string Directory::AddEnding(const std::string& path) {
  // An empty path stays empty; adding the slash would turn it into the root folder.
  if (path.empty()) return path;
  std::string out = SlashForm(path);
  if (out.back() != '/') out += '/';
  return out;
}

std::string Directory::TrimEnding(const std::string& path) {
  std::string out = SlashForm(path);
  // Only one slash is removed: "a//" gives "a/", and "/" gives an empty text.
  if (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

bool Directory::TransformAsUnixPath(const std::string& path, std::string& out) {
  // On an empty path out keeps its earlier value.
  if (path.empty()) return false;
  out = SlashForm(path);
  return true;
}

std::string Directory::TransformAsUnixPath(const std::string& path) { return SlashForm(path); }

// Cuts at the last slash without asking the file system: "a/b/" gives "a/b", while "x" and "/x"
// both give an empty text.
std::string Directory::GetDirBy(const std::string& path) {
  const std::string slash = SlashForm(path);
  const std::string::size_type pos = slash.rfind('/');
  if (pos == std::string::npos) return std::string();
  return slash.substr(0, pos);
}

std::string Directory::GetSearchItem(fs::recursive_directory_iterator& it) { return FromPath(it->path()); }

bool Directory::IsDirectory(const std::string& path) {
  if (path.empty()) return false;
  boost::system::error_code ec;
  return fs::is_directory(ToPath(path), ec) && !ec;
}

bool Directory::IsExisted(const std::string& path) { return fsdetail::Exists(path); }

bool Directory::IsEmpty(const std::string& path) {
  if (path.empty()) return false;
  boost::system::error_code ec;
  const bool empty = fs::is_empty(ToPath(path), ec);
  // A path that cannot be examined also gives false, so false does not prove that the folder has
  // entries.
  return !ec && empty;
}

std::string Directory::GetParentPath(const std::string& path) { return fsdetail::ParentPath(path); }

std::string Directory::GetRootPath(const std::string& path) { return fsdetail::RootPath(path); }

bool Directory::SetCurDirectory(const std::string& path) {
  if (path.empty()) return false;
  return ReportingErrors(false, [&] {
    // The working directory belongs to the whole process, so this changes how relative paths
    // resolve in every thread.
    fs::current_path(ToPath(path));
    return true;
  });
}

std::string Directory::GetCurDirectory() {
  return ReportingErrors(std::string(), [] { return AddEnding(FromPath(fs::current_path())); });
}

std::string Directory::GetExcutableDirectory() {
  std::string path = SlashForm(platform::ExecutablePath(1024));
  std::string::size_type pos = path.rfind('/');
  if (pos == std::string::npos) return std::string();
  return AddEnding(path.substr(0, pos));
}

std::time_t Directory::GetLastWriteTime(const std::string& path) { return fsdetail::LastWriteTime(path); }

bool Directory::SetLastWriteTime(const std::string& path, long time) { return fsdetail::SetLastWriteTime(path, time); }

// The three outputs are written only on success; after false they hold whatever the caller put
// there.
bool Directory::GetDiskSpace(const std::string& path, unsigned long long& total, unsigned long long& free,
                             unsigned long long& available) {
  if (path.empty()) return false;
  platform::DiskSpaceInfo info;
  int errorNumber = 0;
  if (!platform::DiskSpace().Query(path, info, errorNumber)) {
    std::cout << "Error Happened: " << SystemErrorText(errorNumber) << "\n" << "\n" << std::flush;
    return false;
  }
  total = info.total;
  free = info.free;
  available = info.available;
  return true;
}

bool Directory::GetAllFiles(const std::string& path, std::vector<std::string>& files) {
  if (path.empty()) return false;
  // The list is cleared after the empty-path check, so an empty path leaves the caller's list as
  // it was. An error during the walk can leave the files found so far in it.
  files.clear();
  const std::string root = SlashForm(path);
  return ReportingErrors(false, [&] {
    fs::recursive_directory_iterator it(ToPath(root));
    const fs::recursive_directory_iterator end;
    for (; it != end; ++it) {
      const std::string entry = GetSearchItem(it);
      // is_directory follows links, so a link to a folder is left out of the list like the folder
      // itself.
      if (!IsDirectory(entry)) files.push_back(entry);
    }
    return true;
  });
}

}  // namespace IO
}  // namespace SystemTool
