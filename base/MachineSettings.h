#pragma once
#include <string>

namespace SystemTool {

// Name of the environment variable that, when set to a non-empty path, replaces the machine
// settings file's fixed path (tests point it at a file of their own).
constexpr const char* kMachineIniEnv = "OLMAR_MACHINE_INI";

// The machine settings file in use: the override when set, else MAC_REG_INI.
std::string MachineIniPath();

// True when the machine settings file in use does not exist. That is normal on a new machine:
// readers then take their defaults without a word. Any other failure to read it is still reported.
bool MachineIniAbsent();

}  // namespace SystemTool
