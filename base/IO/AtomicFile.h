#pragma once
#include <string>

namespace SystemTool {
namespace IO {

// How an atomic replace ended.
enum class ReplaceResult { Ok, OpenFailed, WriteFailed, RenameFailed };

// Replaces the file at path with data: a temporary file beside it is written, synced and renamed
// over it, so a crash leaves either the old or the new file, never a cut one. A symbolic link is
// followed (the file it names is replaced, the link stays); an existing file keeps its permissions
// and a new one gets what a plain create would give it. The temporary file never outlives a failure.
ReplaceResult ReplaceFileAtomically(const std::string& path, const std::string& data);
// The same with the temporary file in tempFolder (a folder path on the target's file system), for
// a caller whose watcher of the target's folder must see one rename and nothing else. errno tells
// why a failure happened.
ReplaceResult ReplaceFileAtomically(const std::string& path, const std::string& data, const std::string& tempFolder);

}  // namespace IO
}  // namespace SystemTool
