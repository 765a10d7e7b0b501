#pragma once
#include <QString>
#include <QStringList>

#include <functional>

namespace PairPrompt {

// "<home>/Library/Application Support/tessary/log/pairPrompt/process.ini".
QString RegistryFile();

// Every read-modify-write of the registry runs under a lock on a file beside it, so popups starting
// at the same moment lose no entry.
// Empties the list, then ends each listed process that runs this same program (not the caller).
void EndEarlierPopups();
// Appends the caller's id.
void RegisterProcess();
// Removes the first entry that is the caller's id.
void UnregisterProcess();
// The registry's list as stored (tests and the share session read it).
QStringList RegisteredProcesses();

// Ends the process's segment (it and its key files would outlive the signal), then sends SIGTERM
// to itself.
void EndOwnProcess();
// In-process tests put their own action in place of the signal; an empty one restores it.
void SetEndOwnProcessAction(std::function<void()> action);

}  // namespace PairPrompt
