#pragma once
// All text conversions of SystemTool::Encoding.
#include "base/Encoding/EncodeType.h"
#include "base/Encoding/GB2312.h"
#include "base/Encoding/GBK.h"
#include "base/Encoding/UTF8.h"
#include "base/Encoding/Unicode.h"
