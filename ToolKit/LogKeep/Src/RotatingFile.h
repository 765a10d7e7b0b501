#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace SystemTool {
namespace IO {

// The active file of one log path. Each Write appends one whole line with a single write(2)
// (nothing is buffered); the file is kept across runs. When a line would bring the file to the
// rotation size, or the first time a line comes after the daily time point 00:01:00 local time,
// the file is renamed to path + "_%Y_%m_%d_%H_%M_%S.log" and handed to onRotated (the folder's
// collector, which keeps the total of rotated files within the cap). Failures throw
// boost::filesystem::filesystem_error; the next Write tries the file again.
// Used by one writer at a time (the sink's lock).
class RotatingFile {
 public:
  using Clock = std::function<std::time_t()>;
  using RotatedHandler = std::function<void(const std::string& rotatedPath)>;

  RotatingFile(std::string path, std::uint64_t rotationSize, RotatedHandler onRotated, Clock clock = Clock());
  ~RotatingFile();
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  void Write(const char* data, std::size_t size);

  // The name pattern of the rotated files (also what the collector scans for).
  static std::string RotatedPattern(const std::string& path);
  // The first 00:01:00 local time after the given moment.
  static std::time_t NextTimePoint(std::time_t now);

 private:
  std::time_t Now() const;
  void OpenFile();
  void CloseFile();
  bool TimeRotationDue();
  std::string RotatedName();
  void Rotate();

  const std::string m_path;
  const std::uint64_t m_rotationSize;
  RotatedHandler m_onRotated;
  Clock m_clock;
  std::time_t m_nextTimeRotation;
  std::time_t m_lastRotation = 0;
  int m_fd = -1;
  std::uint64_t m_written = 0;
};

}  // namespace IO
}  // namespace SystemTool
