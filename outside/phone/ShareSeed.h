#pragma once
// Reads a seed document into the phone's file server of a share session (standin-phone --share).
//
// {"certFile"?, "keyFile"? (else a self-signed pair is made at start),
//  "offers": [{"taskId", "thumbnail"? (base64 bytes),
//    "files": [{"name", "text"? | "base64"? | "path"? (a file whose bytes are served) |
//               "size"? (a pattern of so many bytes)}]}],
//  "script"? {"variant"? ("OnePiece", "SmallChunks", "SplitHeaders", "SlowTrickle",
//    "AbortMidFile", "AbortInHeader", "UnknownName", "DotDotName"), "entry"?, "chunkBytes"?, "intervalMs"?,
//    "holdAfterBytes"?, "extraEntries"?, "extraSize"?, "extraName"?},
//  "session"? {"senderName"?, "answerReports"?}}: the session at "/websocket" offers each offer
//  of the seed in order (ShareSession.h).
#include <string>

#include "outside/standin/StandinServer.h"

namespace Json {
class Value;
}

namespace phonestandin {

class ShareFiles;
struct SessionScript;

// False (with the reason) for a seed of the wrong shape; the server may then hold part of it.
// tls receives the seed's certificate files (empty when it names none).
bool LoadShareSeed(const Json::Value& seed, ShareFiles& share, standin::TlsFiles& tls, std::string* error);
// The session's script from the same seed: one offer JSON per seed offer, sizes from its files.
bool LoadSessionSeed(const Json::Value& seed, SessionScript& script, std::string* error);

}  // namespace phonestandin
