#pragma once
#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace SystemTool {
namespace IO {

// The position of a key among a record's known keys, looked up among the keys of the same length
// only: a reply of a few hundred records asks this thousands of times.
class JsonKeyTable {
 public:
  static constexpr int kUnknown = -1;
  // Positions fit the 64 bits of JsonSeenKeys.
  static constexpr std::size_t kMaxKeys = 64;

  JsonKeyTable(std::initializer_list<const char*> keys) : JsonKeyTable(std::vector<const char*>(keys)) {}
  explicit JsonKeyTable(const std::vector<const char*>& keys);

  int Find(std::string_view key) const;
  std::size_t Size() const { return size_; }

 private:
  static constexpr std::size_t kMaxLength = 40;
  struct Entry {
    std::string_view key;
    int position;
  };
  std::array<std::vector<Entry>, kMaxLength + 1> byLength_;
  std::size_t size_ = 0;
};

}  // namespace IO
}  // namespace SystemTool
