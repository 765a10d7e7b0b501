/*
 * Helpers for text, JSON, ids, files and zip archives that keep no state between calls. The typed
 * JSON getters share TypedMember, which leaves the output alone on a mismatch, so a caller can
 * preset a default. Unzip passes each entry name through SafeEntryName before joining it to the
 * destination, makes folders with MakeFolders, and carries on after a bad entry, so one failure
 * shows in the result but does not stop the rest.
 */
#include "Plugins/MemoWeave/Common/Foundation/Tool.h"

#include <zip.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

#include <json/json.h>

#include "base/Encoding/Encoding.h"
#include "base/LogHeader.h"
#include "base/SqlText.h"

#include <filesystem>

namespace SyncService {

namespace {

namespace fs = std::filesystem;

// Member of an object, or null when value is not an object holding key.
const Json::Value* MemberOf(const Json::Value* value, const char* key) {
  if (!value || !key || !value->isObject()) return nullptr;
  return value->find(key, key + std::strlen(key));
}

// out set from member key when it has the JSON type that is() tells; out kept otherwise.
template <typename T, typename R>
bool TypedMember(const Json::Value* value, const char* key, T& out, bool (Json::Value::*is)() const,
                 R (Json::Value::*as)() const) {
  const Json::Value* m = MemberOf(value, key);
  // The type is tested before the as-call because JsonCpp's conversions would turn some other
  // types into T or throw.
  if (!m || !(m->*is)()) return false;
  out = (m->*as)();
  return true;
}

// An archive entry name is usable when none of its parts can leave the destination.
bool SafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  // The loop below splits at '/' alone, so a backslash anywhere refuses the name; otherwise
  // "a\..\b" would count as a single part and pass.
  if (name.find('\0') != std::string::npos || name.find('\\') != std::string::npos) return false;
  if (name.size() > 1 && name[1] == ':') return false;
  std::string part;
  std::istringstream in(name);
  while (std::getline(in, part, '/')) {
    // Whole parts are compared: "a/../b" is refused, while "a..b/c" passes.
    if (part == "..") return false;
  }
  return true;
}

bool MakeFolders(const fs::path& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // The answer comes from the folder's presence, since create_directories also returns false when
  // the folder was already there.
  return fs::is_directory(path, ec);
}

}  // namespace

std::string Tool::UTF8toGBK(const std::string& text) {
  return SystemTool::Encoding::GBK::GetString(text, EncodeType::Utf8);
}

std::string Tool::GBKtoUTF8(const std::string& text) {
  if (text.empty()) return std::string();
  return SystemTool::Encoding::UTF8::GetString(text, EncodeType::Gbk);
}

bool Tool::GetStringJson(const Json::Value* value, const char* key, std::string& out) {
  return TypedMember(value, key, out, &Json::Value::isString, &Json::Value::asString);
}

bool Tool::GetBoolJson(const Json::Value* value, const char* key, bool& out) {
  return TypedMember(value, key, out, &Json::Value::isBool, &Json::Value::asBool);
}

bool Tool::GetIntJson(const Json::Value* value, const char* key, int32_t& out) {
  // isInt checks the range too: 3000000000 gives false here but is accepted by GetInt64Json.
  return TypedMember(value, key, out, &Json::Value::isInt, &Json::Value::asInt);
}

bool Tool::GetInt64Json(const Json::Value* value, const char* key, int64_t& out) {
  return TypedMember(value, key, out, &Json::Value::isInt64, &Json::Value::asInt64);
}

bool Tool::GetDoubleJson(const Json::Value* value, const char* key, double& out) {
  // JsonCpp counts integers as doubles here, so a member written as 3 is read as 3.0.
  return TypedMember(value, key, out, &Json::Value::isDouble, &Json::Value::asDouble);
}

void Tool::TrimString(std::string& text) {
  // Only spaces are trimmed; tabs and line breaks stay. For "  ab " first is 2 and last is 3,
  // which keeps 2 characters.
  std::string::size_type first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    text.clear();
    return;
  }
  std::string::size_type last = text.find_last_not_of(' ');
  text = text.substr(first, last - first + 1);
}

void Tool::SandwichString(std::string& text, const char* mark) {
  const std::string m = mark ? mark : "";
  text = m + text + m;
}

void Tool::ReplaceString(std::string& text, const std::string& from, const std::string& to) {
  // An empty pattern matches at every position, so the loop below would not end.
  if (from.empty()) return;
  std::string::size_type pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Stepping over the inserted text keeps it from being searched again, so replacing "a" with
    // "aa" comes to an end.
    pos += to.size();
  }
}

std::string Tool::TransferredStrForSql(const std::string& text) { return SystemTool::SqlText::Quote(text); }

int32_t Tool::StringNumber(const std::string& text, const std::string& part) {
  // An empty part counts once before each byte and once at the end, so "abc" gives 4.
  if (part.empty()) return static_cast<int32_t>(text.size() + 1);
  int32_t count = 0;
  std::string::size_type pos = text.find(part);
  while (pos != std::string::npos) {
    ++count;
    // Moving on by one byte counts overlapping matches: "aa" occurs twice in "aaa".
    pos = text.find(part, pos + 1);
  }
  return count;
}

int64_t Tool::GetCurTime() { return static_cast<int64_t>(std::time(nullptr)); }

std::string Tool::GetGUID() {
  unsigned char bytes[16];
  std::random_device rd;
  for (int i = 0; i < 16; i += 4) {
    uint32_t r = rd();
    for (int k = 0; k < 4; ++k) bytes[i + k] = static_cast<unsigned char>(r >> (8 * k));
  }
  // These two lines set the version and variant bits of a random (version 4) UUID: byte 6 becomes
  // 0x40 to 0x4F and byte 8 becomes 0x80 to 0xBF. The text has 32 lower-case hex digits without
  // dashes.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 0x0F];
  }
  return out;
}

std::string Tool::GetRealPath(const std::string& path) { return path; }

void Tool::SleepMS(int32_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::string Tool::DoubletoString(double value, int32_t digits) {
  char buf[64];
  // Fifteen significant digits hide binary noise, so 0.1 + 0.2 prints as 0.3.
  std::snprintf(buf, sizeof(buf), "%.15g", value);
  std::string text(buf);
  std::string::size_type dot = text.find('.');
  // Surplus decimals are cut, not rounded: 2.999 with 2 digits gives "2.99". A negative digits
  // value keeps the text whole.
  if (dot != std::string::npos && digits >= 0 && text.size() - dot - 1 > static_cast<std::size_t>(digits))
    text.erase(dot + 1 + static_cast<std::size_t>(digits));
  return text;
}

void Tool::ReadText(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    // A file that cannot be opened reads as an empty JSON object, whereas an empty file gives an
    // empty text.
    out = "{}";
    return;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  out = buf.str();
}

bool Tool::Unzip(const std::string& archive, const std::string& destination) {
  int err = 0;
  // ZIP_CHECKCONS makes libzip compare the archive's headers with each other and refuse to open it
  // when they disagree.
  zip_t* za = zip_open(archive.c_str(), ZIP_CHECKCONS, &err);
  if (!za) {
    OLOG_ERROR("failed zip_open");
    return false;
  }
  bool allWritten = true;
  const zip_int64_t count = zip_get_num_entries(za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME) ||
        !st.name) {
      OLOG_ERROR("unreadable entry %d", static_cast<int64_t>(i));
      allWritten = false;
      continue;
    }
    const std::string name = st.name;
    // Absolute names and ".." parts would write outside the destination.
    if (!SafeEntryName(name)) {
      OLOG_ERROR("refused entry, %s", name);
      allWritten = false;
      continue;
    }
    // The two are joined without a separator, which is why destination must end in "/".
    const std::string target = destination + name;
    // A trailing slash marks a folder entry. SafeEntryName has already refused an empty name, so
    // back() has a character to read.
    if (name.back() == '/') {
      if (!MakeFolders(fs::path(target))) {
        OLOG_WARN("create failure, %s", target);
        allWritten = false;
      }
      continue;
    }
    // A file whose folder has no entry of its own still gets its folder.
    const fs::path parent = fs::path(target).parent_path();
    if (!parent.empty() && !MakeFolders(parent)) {
      OLOG_WARN("create failure, %s", parent.string());
      allWritten = false;
      continue;
    }
    zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
    if (!zf) {
      OLOG_ERROR("failed zip_fopen_index, %s", name);
      allWritten = false;
      continue;
    }
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      OLOG_ERROR("open failure. %s", target);
      allWritten = false;
      zip_fclose(zf);
      continue;
    }
    // Without a recorded size the entry is held to 0 bytes, so it succeeds only when it is empty.
    const zip_uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    zip_uint64_t written = 0;
    char buf[1024];
    bool ok = true;
    // Read to the end of the entry, one read past its size: libzip checks the CRC there.
    for (;;) {
      zip_int64_t n = zip_fread(zf, buf, sizeof(buf));
      if (n == 0) break;
      // The limit is tested before writing, so the file never grows past the recorded size. An
      // entry of 1500 bytes arrives as 1024, then 476, then 0, which ends the loop.
      if (n < 0 || written + static_cast<zip_uint64_t>(n) > size) {
        ok = false;
        break;
      }
      out.write(buf, static_cast<std::streamsize>(n));
      if (!out) {
        ok = false;
        break;
      }
      written += static_cast<zip_uint64_t>(n);
    }
    // Data that ends early leaves written below size and counts as a failure.
    if (written != size) ok = false;
    // Closing flushes the buffered bytes, so a full disk may show up only here; fail() has to be
    // asked afterwards. A file that failed stays on disk as far as it was written.
    out.close();
    if (!ok || out.fail()) {
      OLOG_ERROR("write failure. %s", target);
      allWritten = false;
    }
    zip_fclose(zf);
  }
  // When zip_close fails the archive handle is still open, and zip_discard is what frees it.
  if (zip_close(za) != 0) zip_discard(za);
  return allWritten;
}

}  // namespace SyncService
