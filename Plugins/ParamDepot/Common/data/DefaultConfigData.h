#pragma once

namespace ServiceConfigNS {

// The configuration document built into the plug-in: the polling table that holds when nothing
// was downloaded.
extern const char* const SERVICE_CONFIG_DEFAULT_DAT_CFG__DATA;

}  // namespace ServiceConfigNS
