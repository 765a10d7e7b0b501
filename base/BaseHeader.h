#pragma once
#include <string>

#include "base/IO/Directory.h"

// Per-unit text constants (internal linkage: each translation unit holds its own copies).
static const std::string OLMAR_EMPTY_STRING = "";
static const std::string OLMAR_SPACE_STRING = " ";
static const std::string DATE_TIME_FORMAT_MS = "%Y-%m-%d %H:%M:%S:%i";
static const std::string WIN_REG_PATH = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessary";
static const std::string MAC_REG_PATH = "/Library/Preferences/tessary";
static const std::string MAC_REG_INI = MAC_REG_PATH + "/local_machine.ini";
static const std::string OLMAR_EXCUTABLE_PATH = SystemTool::IO::Directory::GetExcutableDirectory();
