#include "base/IO/Ini.h"

#include "base/IO/AtomicFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <locale>
#include <sstream>

#include <unistd.h>

// GCC with sanitizers takes boost::optional's empty state for an uninitialised read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#pragma GCC diagnostic pop

namespace SystemTool {
namespace IO {

namespace {

namespace pt = boost::property_tree;

template <typename T>
using ClassicTranslator = pt::stream_translator<char, std::char_traits<char>, std::allocator<char>, T>;

template <typename T>
T ReadValue(const pt::ptree& section, const std::string& key) {
  return section.get<T>(key, ClassicTranslator<T>(std::locale::classic()));
}
template <>
std::string ReadValue<std::string>(const pt::ptree& section, const std::string& key) {
  return section.get<std::string>(key);
}

template <typename T>
void PutValue(pt::ptree& tree, const std::string& path, const T& value) {
  tree.put(path, value, ClassicTranslator<T>(std::locale::classic()));
}
template <>
void PutValue<std::string>(pt::ptree& tree, const std::string& path, const std::string& value) {
  tree.put(path, value);
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// The reader trims names with the stream's locale (the global one), so the same test decides here.
bool HasBlankEnd(const std::string& name) {
  const std::locale loc;
  return !name.empty() && (std::isspace(name.front(), loc) || std::isspace(name.back(), loc));
}

bool StartsAsComment(const std::string& name) { return !name.empty() && (name[0] == ';' || name[0] == '#'); }

// Names written so that the reader gives them back unchanged: no blanks at either end (trimmed on
// reading), no leading comment mark, and in a key no "=" (it ends the key early, the rest joins the
// value) and no bracket (a leading "[" opens a section, one without "]" makes the whole file
// unreadable); in a section no "]" (it ends the name early).
bool SectionReadsBack(const std::string& section) {
  return !HasBlankEnd(section) && !StartsAsComment(section) && section.find(']') == std::string::npos;
}
bool KeyReadsBack(const std::string& key) {
  return !HasBlankEnd(key) && !StartsAsComment(key) && key.find_first_of("=[]") == std::string::npos;
}

template <typename T>
std::string ValueText(const T&) {
  return std::string();
}
template <>
std::string ValueText<std::string>(const std::string& value) {
  return value;
}

// Replaces the file with the text atomically; failures become the ini library's own error.
void ReplaceIniFile(const std::string& path, const std::string& text) {
  switch (SystemTool::IO::ReplaceFileAtomically(path, text)) {
    case SystemTool::IO::ReplaceResult::Ok:
      return;
    case SystemTool::IO::ReplaceResult::OpenFailed:
      throw pt::ini_parser_error("cannot open file", path, 0);
    default:
      throw pt::ini_parser_error("cannot write file", path, 0);
  }
}

}  // namespace

Ini::Ini() : m_path(), m_released(false) {}

Ini::Ini(const Ini& other)
    : m_path(other.m_path), m_released(other.m_released.load()), m_quietWhenAbsent(other.m_quietWhenAbsent) {}

Ini& Ini::operator=(const Ini& other) {
  if (this != &other) {
    m_path = other.m_path;
    m_released.store(other.m_released.load());
    m_quietWhenAbsent = other.m_quietWhenAbsent;
  }
  return *this;
}

Ini::~Ini() {
  bool expected = false;
  if (m_released.compare_exchange_strong(expected, true)) m_path.clear();
}

void Ini::Configure(const std::string& path) { m_path = path; }

template <typename T>
bool Ini::GetKeyValue(const std::string& section, const std::string& key, T& value) {
  if (section.empty() || key.empty()) return false;
  if (m_path.empty()) {
    std::cout << "Ini file path is empty!" << std::endl;
    return false;
  }
  try {
    pt::ptree tree;
    pt::ini_parser::read_ini(m_path, tree);
    T result = ReadValue<T>(tree.get_child(section), key);
    value = result;
    return true;
  } catch (const pt::ptree_bad_path& e) {
    if (!m_quietWhenAbsent) std::cout << e.what() << std::endl;
  } catch (const pt::ini_parser_error& e) {
    const bool absent = ::access(m_path.c_str(), F_OK) != 0 && errno == ENOENT;
    if (!(m_quietWhenAbsent && absent)) std::cout << e.what() << std::endl;
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
  }
  return false;
}

template <typename T>
bool Ini::SetKeyValue(const std::string& section, const std::string& key, const T& value) {
  if (section.empty() || key.empty()) return false;
  if (m_path.empty()) {
    std::cout << "Ini file path is empty!" << std::endl;
    return false;
  }
  // A "." would be read as a path separator and nest the value where no reader finds it.
  if (section.find('.') != std::string::npos || key.find('.') != std::string::npos) return false;
  // A line break would end the line early and write lines of its own into the file.
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(ValueText(value))) return false;
  if (!SectionReadsBack(section) || !KeyReadsBack(key)) return false;
  try {
    pt::ptree tree;
    pt::ini_parser::read_ini(m_path, tree);
    PutValue<T>(tree, section + "." + key, value);
    std::ostringstream text;
    pt::ini_parser::write_ini(text, tree);
    ReplaceIniFile(m_path, text.str());
    return true;
  } catch (const std::exception& e) {
    std::cout << e.what() << std::endl;
  }
  return false;
}

bool Ini::GetKey(const std::string& section, const std::string& key, std::string& value) {
  return GetKeyValue<std::string>(section, key, value);
}
bool Ini::GetKey(const std::string& section, const std::string& key, int& value) {
  return GetKeyValue<int>(section, key, value);
}
bool Ini::GetKey(const std::string& section, const std::string& key, double& value) {
  return GetKeyValue<double>(section, key, value);
}
bool Ini::GetKey(const std::string& section, const std::string& key, bool& value) {
  return GetKeyValue<bool>(section, key, value);
}

bool Ini::SetKey(const std::string& section, const std::string& key, const std::string& value) {
  return SetKeyValue<std::string>(section, key, value);
}
bool Ini::SetKey(const std::string& section, const std::string& key, const char* value) {
  if (value == nullptr) return false;
  return SetKeyValue<std::string>(section, key, std::string(value));
}
bool Ini::SetKey(const std::string& section, const std::string& key, int value) {
  return SetKeyValue<int>(section, key, value);
}
bool Ini::SetKey(const std::string& section, const std::string& key, double value) {
  return SetKeyValue<double>(section, key, value);
}
bool Ini::SetKey(const std::string& section, const std::string& key, bool value) {
  return SetKeyValue<bool>(section, key, value);
}

}  // namespace IO
}  // namespace SystemTool
