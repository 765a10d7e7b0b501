#pragma once
// Binds the logger module for this translation unit: each unit holds its own loader and pSysLog
// (null while libLogKeep is absent, and every log statement is then skipped).
#include "base/BaseHeader.h"
#include "base/IO/ILogger.h"
#include "base/LogFormat.h"
#include "base/ModuleLoader.h"

static SystemTool::ModuleLoader<SystemTool::IO::ILogger> g_LoggerLoader(
    SystemTool::IO::Directory::GetExcutableDirectory() + "libLogKeep.dylib");
static SystemTool::IO::ILogger* const pSysLog = g_LoggerLoader.m_module;
