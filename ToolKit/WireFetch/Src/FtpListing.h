#pragma once
#include <string>
#include <vector>

#include "base/ILibCurl.h"

namespace WireFetch {

// Reads an MLSD answer for folder into entries (appended). Facts are taken by name (type,
// modify, size; names in any letter case and any order), the modification time as UTC. True
// when every line that names a type parsed; the entries of good lines are kept either way.
bool ParseMlsdListing(std::string folder, const std::string& listing, std::vector<FileInfo>& entries);

// The value of one listing fact: the text after its last "="; false for an empty fact or one
// without "=".
bool FactValue(const std::string& fact, std::string& value);

// A name from a server that may be used as one local file or folder name: not empty, not
// "." or "..", no "/", "\" or NUL.
bool IsSafeEntryName(const std::string& name);

}  // namespace WireFetch
