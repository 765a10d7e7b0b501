#pragma once
// Log statements of the transfer module: every record carries the key of the object it is
// written for. Binds the logger for the including unit (base/LogHeader.h).
#include "base/LogHeader.h"
#include "base/ModuleBoundary.h"

#define CURL_LOG(obj, level, ...) OLOG_AT((level), (obj)->LogKey(), false, __VA_ARGS__)
// For shared helpers and callbacks that log on behalf of the operation named by func.
#define CURL_LOG_FN(obj, level, func, ...) \
  ::SystemTool::LogDetail::Write(pSysLog, (level), (obj)->LogKey(), __FILE__, (func), __LINE__, false, __VA_ARGS__)
// Trace records (level 0, marked as carrying user data).
#define CURL_TRACE_FN(obj, func, ...) \
  ::SystemTool::LogDetail::Write(pSysLog, 0, (obj)->LogKey(), __FILE__, (func), __LINE__, true, __VA_ARGS__)
// Guards an operation of a transfer object: an exception becomes one record under the object's
// key and the failure value.
#define CURL_GUARD(failure, ...) OLMAR_GUARD_KEY(LogKey(), (failure), __VA_ARGS__)
#define CURL_GUARD_VOID(...) OLMAR_GUARD_VOID_KEY(LogKey(), __VA_ARGS__)
