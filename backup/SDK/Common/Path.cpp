/*
 * Wraps a boost path so that text coming in is stripped of malformed UTF-8 before it is stored,
 * and stripped again when it leaves as a string. FromNative skips the cleaning and serves values
 * derived from a path already held. New elements are added through Join, which keeps the left side
 * whatever the part looks like. The disk operations catch exceptions, log them and answer with a
 * plain result, so callers go by return values.
 */
#include "backup/SDK/Common/Path.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>

#include <boost/filesystem/operations.hpp>
#include <boost/locale/encoding_utf.hpp>
#include <boost/locale/utf.hpp>

#include "base/IO/PathElement.h"
#include "base/LogHeader.h"
#include "platform/DiskSpace.h"

namespace fs = boost::filesystem;
namespace utf = boost::locale::utf;

namespace TBackup {

namespace {

// Joins as boost.filesystem v3 does; an absolute part does not replace the left side.
fs::path Join(const fs::path& left, const std::string& part) {
  // An empty part returns left as it is, without a trailing slash. Otherwise exactly one slash is
  // left at the seam when the two sides bring one each: "/a" and "/b" give "/a/b", and so do "/a/"
  // and "b". With an empty left side the part is taken unchanged.
  if (part.empty()) return left;
  std::string text = left.string();
  if (!text.empty() && text.back() != '/') text += '/';
  if (!text.empty() && part.front() == '/' && text.back() == '/') text.pop_back();
  text += part;
  return fs::path(text);
}

}  // namespace

std::string DropInvalidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  auto it = text.begin();
  const auto end = text.end();
  while (it != end) {
    // decode moves the iterator past the bytes it read even when it fails, so the loop always
    // advances. In "a\xE2\x82" the cut-off sequence is consumed as incomplete and "a" remains.
    const utf::code_point cp = utf::utf_traits<char>::decode(it, end);
    if (cp == utf::illegal || cp == utf::incomplete) continue;
    utf::utf_traits<char>::encode(cp, std::back_inserter(out));
  }
  return out;
}

bool IsSafePathElement(const std::string& name) {
  // Both forms are needed: cleaning can swallow a "/" that follows a broken lead byte, so the raw
  // bytes are judged too, while the cleaned form shows names that arise only once bytes are
  // dropped.
  return SystemTool::IO::IsSafePathElement(name) && SystemTool::IO::IsSafePathElement(DropInvalidUtf8(name));
}

Path::Path() = default;

Path::Path(const std::string& text) {
  try {
    m_path = fs::path(DropInvalidUtf8(text));
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", text, e.what());
    m_path.clear();
  }
}

Path Path::FromNative(const fs::path& value) {
  Path result;
  result.m_path = value;
  return result;
}

// Compares the paths as written without touching the disk, so "a/../b" and "b" differ.
bool Path::operator==(const Path& other) const { return m_path == other.m_path; }
bool Path::operator!=(const Path& other) const { return !(*this == other); }

// Cleaned on the way out too, because FromNative stores its value unchecked.
std::string Path::ToString() const { return DropInvalidUtf8(m_path.string()); }

std::wstring Path::ToWString() const { return boost::locale::conv::utf_to_utf<wchar_t>(ToString()); }

bool Path::Empty() const { return m_path.empty(); }

void Path::Reset() { m_path.clear(); }

Path Path::Append(const std::string& part) const {
  // Starting from a copy means that a failed join returns the unextended path, and this object
  // never changes.
  Path result = FromNative(m_path);
  try {
    result.m_path = Join(m_path, DropInvalidUtf8(part));
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", part, e.what());
  }
  return result;
}

Path Path::GetParent() const {
  try {
    // A path of a single relative element, such as "photo.jpg", has an empty parent.
    return FromNative(m_path.parent_path());
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", m_path, e.what());
  }
  return Path();
}

// Symbolic links are followed, so a link whose target is gone counts as absent. A path that cannot
// be examined also gives false, with a log entry.
bool Path::Exist() const {
  try {
    boost::system::error_code ec;
    const fs::file_status st = fs::status(m_path, ec);
    // Tested before ec, because boost may set ec for a missing file as well, and plain absence is
    // not worth an error record.
    if (st.type() == fs::file_not_found) return false;
    if (ec || st.type() == fs::status_error) {
      OLOG_ERROR("[%1%][%2%]", m_path, ec ? ec.message() : std::string("status error"));
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", m_path, e.what());
  }
  return false;
}

bool Path::Create() const {
  try {
    {
      // Opening with trunc empties a file that is already there, and the parent folder must exist.
      // The inner block closes the stream before Exist looks at the disk.
      std::ofstream file(m_path.string(), std::ios::out | std::ios::trunc | std::ios::binary);
    }
    return Exist();
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", m_path, e.what());
  }
  return false;
}

bool Path::CreateDirectories() const {
  try {
    if (Exist()) return true;
    // One level only: a missing grandparent is an error of the caller's layout.
    return fs::create_directory(m_path.parent_path());
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", m_path, e.what());
  }
  return false;
}

bool Path::Remove() {
  try {
    // A path already gone counts as removed. For a folder, remove_all takes everything below it.
    if (Exist()) fs::remove_all(m_path);
    return true;
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", m_path, e.what());
  }
  return false;
}

std::uint64_t Path::GetFileSize() {
  try {
    // Zero covers a missing path, a folder, an error and an empty file alike, so it cannot serve
    // as a test for existence.
    if (!Exist() || fs::is_directory(m_path)) return 0;
    return fs::file_size(m_path);
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", m_path, e.what());
  }
  return 0;
}

// On failure the three outputs keep what the caller put in them, so they must be initialised
// before the call.
void Path::GetDiskSpace(std::uint64_t& free, std::uint64_t& capacity, std::uint64_t& third) const {
  try {
    platform::DiskSpaceInfo info;
    int errorNumber = 0;
    if (!platform::DiskSpace().Query(m_path.string(), info, errorNumber)) {
      OLOG_ERROR("[%1%][%2%]", m_path, std::strerror(errorNumber));
      return;
    }
    free = info.free;
    capacity = info.total;
    third = info.available;
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", m_path, e.what());
  }
}

bool Path::Copy(const Path& source, const Path& destination) {
  try {
    const fs::path parent = destination.m_path.parent_path();
    if (!parent.empty() && !fs::exists(parent)) fs::create_directories(parent);
    // With copy_options::none an existing destination is an error, so a copy never overwrites and
    // returns false instead.
    fs::copy_file(source.m_path, destination.m_path, fs::copy_options::none);
    return true;
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%][%3%]", source.m_path, destination.m_path, e.what());
  }
  return false;
}

bool Path::RenameFile() {
  const fs::path start = m_path;
  try {
    // A name that nothing occupies is free already and stays as it is.
    if (!Exist()) return true;
    const fs::path parent = start.parent_path();
    const std::string name = start.filename().string();
    // The last dot decides where the number goes: "a.b.jpg" becomes "a.b(1).jpg", then
    // "a.b(2).jpg" if that is taken. Without a dot, "photo" becomes "photo(1)".
    const std::string::size_type dot = name.rfind('.');
    for (unsigned long long n = 1;; ++n) {
      const std::string mark = "(" + std::to_string(n) + ")";
      std::string candidateName = name;
      if (dot == std::string::npos)
        candidateName += mark;
      else
        candidateName.insert(dot, mark);
      const Path candidate = FromNative(Join(parent, candidateName));
      if (!candidate.Exist()) {
        m_path = candidate.m_path;
        return true;
      }
    }
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", start, e.what());
    m_path = start;
  }
  return true;
}

bool Path::RenameFile(const std::string& newName) {
  try {
    fs::path base = m_path;
    base.remove_filename();
    // "/a/b.jpg" with "c.jpg" becomes "/a/c.jpg". Only the stored path changes, not the disk, and
    // an exception while joining leaves the old path in place.
    m_path = Join(base, DropInvalidUtf8(newName));
    return true;
  } catch (const std::exception& e) {
    OLOG_ERROR("[%1%][%2%]", newName, e.what());
  }
  return false;
}

}  // namespace TBackup
