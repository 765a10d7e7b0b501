#pragma once
// The accounts the stand-in cloud knows in these tests, the first one signed in, and the kind the
// cloud files notes under.

namespace notetest {

constexpr const char* kOpenId = "open-1";
constexpr const char* kToken = "tok-1";
constexpr const char* kOtherOpenId = "open-2";
constexpr const char* kOtherToken = "tok-2";
constexpr int kNotes = 0;

}  // namespace notetest
