#pragma once
// Child programs for the stand-ins and for the tests that start real peers beside them.
#include <sys/types.h>

#include <string>
#include <vector>

namespace standin {

// Starts argv (argv[0] looked up on PATH) with its standard output and error appended to
// outputFile (made when missing); the child's id, or -1 when no child could be made.
pid_t StartProgram(const std::vector<std::string>& argv, const std::string& outputFile);

}  // namespace standin
