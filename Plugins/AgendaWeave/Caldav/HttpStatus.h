#pragma once
// The HTTP statuses the linked-account clients act on.
#include <cstdint>

namespace Caldav {
namespace HttpStatus {

constexpr int64_t kOk = 200;
constexpr int64_t kMultiStatus = 207;
constexpr int64_t kBadRequest = 400;
constexpr int64_t kUnauthorized = 401;

}  // namespace HttpStatus
}  // namespace Caldav
