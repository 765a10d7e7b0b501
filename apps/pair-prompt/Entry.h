#pragma once

namespace PairPrompt {

// The process entry: sets up the application, then runs the mode argv[1] names. Returns the exit
// code.
int Entry(int argc, char** argv);

}  // namespace PairPrompt
