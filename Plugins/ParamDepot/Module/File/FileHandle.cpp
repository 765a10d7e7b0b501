/*
 * Owns the paths of the configuration files and does the reading and writing on disk. Init must
 * come first: it fills the id and name tables and creates the folders, and until then lookups find
 * nothing. Reads load the whole file and drop a leading byte order mark; writes go through a
 * temporary sub-folder and an atomic replace. Errors are logged and reported as false or an empty
 * path.
 */
#include "Plugins/ParamDepot/Module/File/FileHandle.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/FileStream.h>
#include <Poco/Path.h>

#include "Plugins/ParamDepot/Common/data/ServiceConfigDefine.h"
#include "base/IO/AtomicFile.h"
#include "base/IO/Directory.h"
#include "base/LogHeader.h"

namespace ServiceConfigNS {

namespace {

constexpr std::size_t kReadStep = 8192;
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr std::size_t kUtf8BomSize = 3;

// "%s/%s" of folder and name, parsed and printed again as a native path.
std::string JoinPath(const std::string& folder, const std::string& name) {
  return Poco::Path(folder + "/" + name).toString();
}

// The folder of a file path, printed as a folder path (ending in "/").
std::string ParentFolder(const std::string& path) {
  return Poco::Path(path).parent().toString();
}

// Names the step that failed for the log. Ok leaves the switch and gives an empty text, though
// WriteFile asks only after a failure.
const char* ReplaceStep(SystemTool::IO::ReplaceResult result) {
  switch (result) {
    case SystemTool::IO::ReplaceResult::OpenFailed: return "cannot create the temporary file";
    case SystemTool::IO::ReplaceResult::WriteFailed: return "cannot write the temporary file";
    case SystemTool::IO::ReplaceResult::RenameFailed: return "cannot rename the temporary file";
    case SystemTool::IO::ReplaceResult::Ok: break;
  }
  return "";
}

}  // namespace

void FileHandle::Init() { InitFilePath(); }

void FileHandle::InitFilePath() { InitFilePath(SystemTool::IO::Directory::GetExcutableDirectory()); }

// The folder must end in "/", because the configuration folder's name is appended directly.
void FileHandle::InitFilePath(const std::string& executableFolder) {
  const std::string folder = executableFolder + kConfigFolderName;
  m_pathById[kDefaultConfigFileId] = JoinPath(folder, kDefaultConfigFileName);
  m_pathById[kDownloadedConfigFileId] = JoinPath(folder, kDownloadedConfigFileName);
  // Only the downloaded file is registered by name, so IsExpectedFileName refuses the default file
  // even though its path is known by id.
  m_idByName[kDownloadedConfigFileName] = kDownloadedConfigFileId;
  const std::string parent = ParentFolder(m_pathById[kDownloadedConfigFileId]);
  CreateDir(parent);
  // Made now, before a watcher looks at the folder, so that a write shows there as a rename only.
  CreateDir(parent + kTempFolderName + "/");
}

// An unknown id gives an empty path, which FileExist and DirExist answer with false without
// touching the disk.
std::string FileHandle::GetFileFullPathNameById(int id) {
  auto it = m_pathById.find(id);
  if (it != m_pathById.end()) return it->second;
  OLOG_ERROR("Get path failed for setting_type:%d", id);
  return std::string();
}

bool FileHandle::IsExpectedFileName(const std::string& name, int& id) {
  auto it = m_idByName.find(name);
  if (it == m_idByName.end()) return false;
  // Written only on a match; after false the caller's id is unchanged.
  id = it->second;
  return true;
}

bool FileHandle::CreateDir(const std::string& path) {
  try {
    Poco::Path folder(path);
    // Poco takes whatever follows the last "/" as a file name, so "a/b" is refused and "a/b/"
    // accepted. Callers therefore pass folder paths with the closing slash.
    if (!folder.getFileName().empty()) {
      OLOG_ERROR("CreateDir abort for is not a dirpath:%s", path);
      return false;
    }
    // Creates missing parents too, and a folder that already exists is no error, so repeated calls
    // are harmless.
    Poco::File(folder).createDirectories();
    return true;
  } catch (const Poco::Exception& e) {
    OLOG_ERROR("CreateDir dir:%s Exception:%s", path, e.displayText());
  } catch (const std::exception& e) {
    OLOG_ERROR("CreateDir dir:%s Exception:%s", path, e.what());
  } catch (...) {
    OLOG_ERROR("CreateDir dir:%s unexpected Exception", path);
  }
  return false;
}

bool FileHandle::DirExist(const std::string& path) {
  if (path.empty()) return false;
  try {
    Poco::File folder(path);
    // A file at this path gives false, as does an error while asking, so false alone does not
    // prove that the path is free.
    return folder.exists() && folder.isDirectory();
  } catch (const Poco::Exception& e) {
    OLOG_ERROR("DirExist dir:%s Exception:%s", path, e.displayText());
  } catch (const std::exception& e) {
    OLOG_ERROR("DirExist dir:%s Exception:%s", path, e.what());
  } catch (...) {
    OLOG_ERROR("DirExist dir:%s unexpected Exception", path);
  }
  return false;
}

bool FileHandle::FileExist(const std::string& path) {
  if (path.empty()) return false;
  try {
    Poco::File file(path);
    return file.exists() && file.isFile();
  } catch (const Poco::Exception& e) {
    OLOG_ERROR("FileExist file:%s Exception:%s", path, e.displayText());
  } catch (...) {
    OLOG_ERROR("FileExist file:%s unexpected Exception", path);
  }
  return false;
}

bool FileHandle::ReadFile(const std::string& path, std::string& text) {
  if (!FileExist(path)) return false;
  try {
    Poco::FileInputStream in(path, std::ios::in | std::ios::binary);
    if (!in.good()) {
      OLOG_ERROR("ReadFile file:%s not good", path);
      return false;
    }
    // Collected apart from the caller's text, so an exception during reading leaves that text as
    // it was.
    std::string buffer;
    std::vector<char> step(kReadStep);
    while (in) {
      in.read(step.data(), static_cast<std::streamsize>(step.size()));
      // The last read usually comes up short and ends the loop, yet its bytes still count: a file
      // of 20000 bytes arrives as 8192, 8192 and 3616.
      buffer.append(step.data(), static_cast<std::size_t>(in.gcount()));
    }
    text = std::move(buffer);
    // An empty file counts as a failure, and by now the caller's text has been emptied as well.
    if (text.empty()) {
      OLOG_ERROR("ReadFile file:%s empty", path);
      return false;
    }
    // JSON text should not begin with a byte order mark, so its three bytes are cut off. A shorter
    // text simply compares unequal. A file holding only the mark passes as success with empty
    // text, since the empty check came earlier.
    if (text.compare(0, kUtf8BomSize, kUtf8Bom) == 0) text.erase(0, kUtf8BomSize);
    return true;
  } catch (const Poco::Exception& e) {
    OLOG_ERROR("ReadFile file:%s Exception:%s", path, e.displayText());
  } catch (...) {
    OLOG_ERROR("ReadFile file:%s Exception", path);
  }
  return false;
}

bool FileHandle::WriteFile(const std::string& path, std::string& text) {
  try {
    const std::string folder = ParentFolder(path);
    // The temporary folder lies inside the target's own folder, so the final rename does not have
    // to cross to another place in the tree.
    const std::string tempFolder = folder + kTempFolderName + "/";
    // Their results show in the replace below.
    CreateDir(folder);
    // Repeated on each write, so folders removed since Init are made again before the replace
    // needs them.
    CreateDir(tempFolder);
    const SystemTool::IO::ReplaceResult result = SystemTool::IO::ReplaceFileAtomically(path, text, tempFolder);
    if (result == SystemTool::IO::ReplaceResult::Ok) return true;
    // Copied at once, since building the message and logging may change errno before it is read.
    const int error = errno;
    OLOG_ERROR("WriteFile file:%s Exception:%s", path, std::string(ReplaceStep(result)) + ": " + std::strerror(error));
  } catch (const Poco::Exception& e) {
    OLOG_ERROR("WriteFile file:%s Exception:%s", path, e.displayText());
  } catch (const std::exception& e) {
    OLOG_ERROR("WriteFile file:%s exception:%s", path, e.what());
  } catch (...) {
    OLOG_ERROR("WriteFile file:%s unknown Exception", path);
  }
  return false;
}

}  // namespace ServiceConfigNS
