#pragma once
// Log statements of the transfer module: every record carries the key of the object it is
// written for. Binds the logger for the including unit (base/LogHeader.h).
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

// Guards an operation of a transfer object: an exception becomes one record under the object's
// key and the failure value.
#define CURL_GUARD(failure, ...) OLMAR_GUARD_KEY(LogKey(), (failure), __VA_ARGS__)
#define CURL_GUARD_VOID(...) OLMAR_GUARD_VOID_KEY(LogKey(), __VA_ARGS__)
