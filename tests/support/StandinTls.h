#pragma once
// The stand-in server speaking TLS under a fresh test certificate authority.
#include <gtest/gtest.h>

#include "outside/standin/StandinServer.h"
#include "tests/support/TestEnv.h"

namespace testsupport {

// Makes the certificates in a new temporary folder and starts server with them; routes may be
// added before. Needs the openssl program (REQUIRE_PROGRAM("openssl") first).
inline ::testing::AssertionResult StartTlsStandin(standin::StandinServer& server, standin::TlsFiles& tls) {
  if (!standin::MakeTestCertificates(MakeTempDir(), tls))
    return ::testing::AssertionFailure() << "cannot make the test certificates";
  server.UseTls(tls);
  if (!server.Start()) return ::testing::AssertionFailure() << "the TLS stand-in did not start";
  return ::testing::AssertionSuccess();
}

}  // namespace testsupport
