#pragma once
// Deterministic test bytes.
#include <cstddef>
#include <random>
#include <string>

namespace testsupport {

// Bytes that differ from seed to seed; salt starts another family of them.
inline std::string Pattern(std::size_t size, unsigned seed, unsigned salt = 1) {
  std::string out(size, '\0');
  unsigned x = seed * 2654435761u + salt;
  for (auto& c : out) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 16);
  }
  return out;
}

// Bytes drawn from std::mt19937 seeded with seed.
inline std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

}  // namespace testsupport
