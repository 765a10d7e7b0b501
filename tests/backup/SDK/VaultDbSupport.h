#pragma once
// Shared by the backup index tests: the sqlite3 command-line program as an independent reader and
// writer of the index file.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/SqliteCli.h"
#include "tests/support/TestEnv.h"

namespace vaulttest {

using testsupport::Cli;

}  // namespace vaulttest
