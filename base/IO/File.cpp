/*
 * Wraps a std::fstream for raw byte access and adds path operations built on Boost.Filesystem.
 * Open has to come first: it picks the stream mode, records whether that mode is plain reading,
 * and is the one place that clears a failed stream. Read, Write and Seek then share that stream
 * and its position. The path operations keep no state between calls. Rename, Delete, Copy and the
 * size query run inside ReportingErrors, which turns an exception into a printed line and a
 * neutral result.
 */
#include "base/IO/File.h"

#include <cerrno>
#include <iostream>

#include "base/IO/Directory.h"
#include "base/IO/FileSystemError.h"

namespace fs = boost::filesystem;

namespace SystemTool {
namespace IO {

using namespace fsdetail;

namespace {

// The bits are mapped one by one because the values of the std::ios_base flags are up to the
// standard library. For example 12 (in 8 plus binary 4) becomes ios_base::in | ios_base::binary.
std::ios_base::openmode ToStreamMode(OpenMode mode) {
  const int m = static_cast<int>(mode);
  std::ios_base::openmode out = std::ios_base::openmode();
  if (m & static_cast<int>(OpenMode::app)) out |= std::ios_base::app;
  if (m & static_cast<int>(OpenMode::ate)) out |= std::ios_base::ate;
  if (m & static_cast<int>(OpenMode::binary)) out |= std::ios_base::binary;
  if (m & static_cast<int>(OpenMode::in)) out |= std::ios_base::in;
  if (m & static_cast<int>(OpenMode::out)) out |= std::ios_base::out;
  if (m & static_cast<int>(OpenMode::trunc)) out |= std::ios_base::trunc;
  return out;
}

std::ios_base::seekdir ToSeekDir(SeekOrigin origin) {
  switch (static_cast<int>(origin)) {
    case 1:
      return std::ios_base::cur;
    case 2:
      return std::ios_base::end;
    default:
      return std::ios_base::beg;
  }
}

}  // namespace

File::File() = default;

File::~File() {
  // Close leaves m_closed alone, so a File can be opened again after Close.
  if (!m_closed.exchange(true)) Close();
}

bool File::Open(const std::string& path, OpenMode mode) {
  // An empty path returns before the close below, so a file already open stays in use; with a
  // non-empty path the old file is gone even if the new one fails to open.
  if (path.empty()) return false;
  // Binary is masked out before the comparison: in | binary is 12 and leaves 8, which equals in,
  // so the file counts as read-only; in | out is 24, stays 24 and does not.
  const int plain = static_cast<int>(mode) & ~static_cast<int>(OpenMode::binary);
  m_readOnly = (plain == static_cast<int>(OpenMode::in));
  // A stream that is still open would refuse the new file and leave the old one in place.
  if (IsOpen()) m_stream.close();
  m_stream.open(path, ToStreamMode(mode));
  if (IsOpen())
    m_stream.clear();
  else
    m_stream.setstate(std::ios_base::failbit);
  return IsOpen();
}

long long File::Read(char* buffer, long long size) {
  if (!buffer) {
    ReportText("Read buffer is null");
    return 0;
  }
  if (size <= 0) {
    ReportText("Read size <= 0");
    return 0;
  }
  if (!IsOpen()) {
    ReportText("Please open the file at first");
    return 0;
  }
  m_stream.read(buffer, static_cast<std::streamsize>(size));
  // A short count is how the end of the file shows: 16 bytes asked of a 10-byte file give 10, and
  // the next Read gives 0.
  return static_cast<long long>(m_stream.gcount());
}

bool File::Write(const char* buffer, long long size) {
  if (!buffer) {
    ReportText("Write buffer is null");
    return false;
  }
  if (size <= 0) {
    ReportText("Write size <= 0");
    return false;
  }
  if (!IsOpen()) {
    ReportText("Please open the file at first");
    return false;
  }
  m_stream.write(buffer, static_cast<std::streamsize>(size));
  // Pushes the buffered bytes out now, so that an error in writing them shows in the test below
  // and not in some later call.
  m_stream.flush();
  // A full disk or a file opened for reading only must not pass for a successful write.
  if (m_stream.fail()) {
    ReportText("Failed to write the file");
    return false;
  }
  return true;
}

void File::Seek(SeekOrigin origin, long long offset) {
  if (!IsOpen()) return;
  const std::ios_base::seekdir dir = ToSeekDir(origin);
  if (m_readOnly) {
    m_stream.seekg(static_cast<std::streamoff>(offset), dir);
    return;
  }
  if (m_stream.fail()) return;
  // A file stream has one position for reading and writing, so this also decides where the next
  // Read starts.
  m_stream.seekp(static_cast<std::streamoff>(offset), dir);
}

void File::Flush() {
  if (IsOpen()) m_stream.flush();
}

long long File::GetPos() {
  if (!IsOpen()) return 0;
  // tellg gives -1 once the stream has failed, and a Read that ran past the end of the file counts
  // as such a failure.
  return static_cast<long long>(m_stream.tellg());
}

void File::Close() {
  // Closing a stream that has no open file would set its fail bit.
  if (!IsOpen()) return;
  m_stream.close();
}

bool File::IsExisted(const std::string& path) { return fsdetail::Exists(path); }

unsigned long long File::GetFileSize(const std::string& path) {
  if (path.empty()) return 0;
  // A result of 0 stands for an empty file as well as for a failure; the printed line tells them
  // apart.
  return ReportingErrors<unsigned long long>(
      0, [&] { return static_cast<unsigned long long>(fs::file_size(ToPath(path))); });
}

bool File::GetFileShortName(const std::string& path, std::string& name) {
  if (path.empty()) return false;
  // Works on the text alone: "a/b.txt" gives "b.txt" whether or not such a file exists.
  name = FromPath(ToPath(path).filename());
  return true;
}

std::string File::GetParentPath(const std::string& path) { return fsdetail::ParentPath(path); }

std::string File::GetRootPath(const std::string& path) { return fsdetail::RootPath(path); }

bool File::Rename(const std::string& from, const std::string& to) {
  if (from.empty() || to.empty()) return false;
  return ReportingErrors(false, [&] {
    const fs::path src = ToPath(from);
    const fs::path dst = ToPath(to);
    // rename replaces a file target atomically, so the target is removed beforehand only when
    // it is a folder, and never while the source is missing: a failed move keeps the old target.
    boost::system::error_code ec;
    // Renaming "a.txt" to an empty folder "d" removes "d" first, then moves the file there. The
    // equivalence test covers a folder renamed to itself, which Delete would otherwise remove
    // before the move. Delete takes no folder with contents, so such a target stays and the rename
    // below fails.
    if (IsExisted(to) && fs::is_directory(dst, ec) && fs::exists(fs::symlink_status(src, ec)) &&
        !fs::equivalent(src, dst, ec))
      Delete(to);
    fs::rename(src, dst);
    return true;
  });
}

bool File::Delete(const std::string& path) {
  if (path.empty()) return false;
  return ReportingErrors(false, [&] {
    const fs::path p = ToPath(path);
    boost::system::error_code ec;
    // Not following links: a link whose target is gone is still an entry to remove.
    if (!fs::exists(fs::symlink_status(p, ec))) return true;
    ec.clear();
    // Removes a file, a link or an empty folder; a folder with contents ends up in the report.
    if (!fs::remove(p, ec)) {
      Report(ec);
      return false;
    }
    return true;
  });
}

bool File::Create(const std::string& path) {
  if (path.empty()) return false;
  File file;
  // Empties a file that is already there. The parent folder must exist, since it is not created
  // here, unlike in Copy.
  const bool opened = file.Open(path, OpenMode::out | OpenMode::trunc);
  file.Close();
  return opened;
}

bool File::Copy(const std::string& from, const std::string& to, bool overwrite) {
  if (from.empty() || to.empty()) return false;
  const std::string parent = GetParentPath(to);
  // For "a/b/x.txt" the folder "a/b" is made when missing; a bare "x.txt" has an empty parent and
  // goes to the current folder.
  if (!parent.empty() && !IsExisted(parent)) {
    if (!Directory::Create(parent, true)) return false;
  }
  return ReportingErrors(false, [&] {
    const fs::path src = ToPath(from);
    const fs::path dst = ToPath(to);
    boost::system::error_code ec;
    // Copying a file onto itself would empty it before reading it.
    if (fs::equivalent(src, dst, ec)) {
      Report(EEXIST, "copy_file: source and target are the same file: \"" + from + "\", \"" + to + "\"");
      return false;
    }
    ec.clear();
    // Without overwrite an existing target makes copy_file fail, so it keeps its content and the
    // caller gets false.
    fs::copy_file(src, dst, overwrite ? fs::copy_options::overwrite_existing : fs::copy_options::none, ec);
    if (ec) {
      Report(ec);
      return false;
    }
    return true;
  });
}

std::time_t File::GetLastWriteTime(const std::string& path) { return fsdetail::LastWriteTime(path); }

bool File::SetLastWriteTime(const std::string& path, long time) { return fsdetail::SetLastWriteTime(path, time); }

}  // namespace IO
}  // namespace SystemTool
