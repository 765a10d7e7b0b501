#pragma once
// Origins of the configuration service, fixed when the plug-in is built (CMake cache values), and
// the path of its one request.

namespace ServiceConfigNS {

#ifndef OLMAR_POLLING_HOST_ONLINE
#define OLMAR_POLLING_HOST_ONLINE "https://polling.invalid"
#endif
#ifndef OLMAR_POLLING_HOST_PRE
#define OLMAR_POLLING_HOST_PRE "https://polling-pre.invalid"
#endif
#ifndef OLMAR_POLLING_HOST_TEST
#define OLMAR_POLLING_HOST_TEST "https://polling-test.invalid"
#endif

constexpr char POLLING_HOST_NAME_ONLINE[] = OLMAR_POLLING_HOST_ONLINE;
constexpr char POLLING_HOST_NAME_PRE[] = OLMAR_POLLING_HOST_PRE;
constexpr char POLLING_HOST_NAME_TEST[] = OLMAR_POLLING_HOST_TEST;
constexpr const char* POLLING_HOST_NAME = POLLING_HOST_NAME_ONLINE;
constexpr char POLLING_API_DETAIL[] = "/polling/detail";

}  // namespace ServiceConfigNS
