#pragma once
// A folder made read-only for the life of the object: by its mode for an ordinary user, by a
// read-only bind mount over itself for root, whom modes do not stop. Ok() is false, with the
// reason, when the machine refuses; the test then skips. The folder is writable again afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/TestEnv.h"

namespace testsupport {

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string dir) : m_dir(std::move(dir)) {
    if (::geteuid() != 0) {
      m_chmodded = ::chmod(m_dir.c_str(), 0555) == 0;
      if (!m_chmodded) m_reason = "chmod refused";
    } else {
      const std::string mount = FindProgram("mount");
      std::string out;
      if (mount.empty()) {
        m_reason = "no mount program";
      } else if (RunProgram({mount, "--bind", m_dir, m_dir}, &out) != 0) {
        m_reason = "bind mount refused (no CAP_SYS_ADMIN?)";
      } else {
        m_mounted = true;
        if (RunProgram({mount, "-o", "remount,bind,ro", m_dir}, &out) != 0) m_reason = "read-only remount refused";
      }
    }
    if (m_reason.empty() && Writable()) m_reason = "the folder still takes new files";
  }
  ~ReadOnlyFolder() {
    if (m_chmodded) ::chmod(m_dir.c_str(), 0755);
    if (m_mounted) RunProgram({FindProgram("umount"), m_dir});
  }
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

  bool Ok() const { return m_reason.empty(); }
  const std::string& Reason() const { return m_reason; }

 private:
  bool Writable() const {
    const std::string probe = m_dir + "/.write-probe";
    const bool made = static_cast<bool>(std::ofstream(probe));
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return made;
  }

  std::string m_dir;
  std::string m_reason;
  bool m_chmodded = false;
  bool m_mounted = false;
};

}  // namespace testsupport
