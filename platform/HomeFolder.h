#pragma once
#include <string>

namespace platform {

// The home folder of the user the process runs as.
class IHomeFolder {
 public:
  virtual ~IHomeFolder() = default;
  // Without a final "/"; empty when unknown.
  virtual std::string HomeDir() const = 0;
};

// Linux: HOME when it is set to an absolute path (tests point it at a fresh folder), else the
// user database entry of the real user id.
class LinuxHomeFolder : public IHomeFolder {
 public:
  std::string HomeDir() const override;
  // The user database entry alone.
  static std::string FromUserDatabase();
};

// The service in use. SetHomeFolder replaces it (tests); nullptr restores the Linux one.
IHomeFolder& HomeFolder();
void SetHomeFolder(IHomeFolder* home);

}  // namespace platform
