#pragma once
// The module's own result codes, reported by GetErrorInfo beside libcurl's CURLcode values (the
// two share one number space; callers built against these numbers rely on them).

namespace WireFetch {

// A required input is missing, libcurl is not set up, or the FTP login is missing.
constexpr int kCodeNotReady = 2;
// A bad argument, a local file or folder that cannot be used, or a refused remote name.
constexpr int kCodeBadInput = 48;
// The TLS path list holds neither 1 nor 4 paths.
constexpr int kCodeTlsPathCount = 77;
// An answer held in memory grew past the reply cap. libcurl's own codes stay below 100 and grow by
// a few a release; 1000 leaves them room and is met by none of them.
constexpr int kCodeReplyTooLarge = 1000;

// Texts recorded by more than one kind of transfer.
constexpr const char* kEmptyUrlText = "Input url is empty !";
constexpr const char* kNotInitializedText = "LibCurl is not initialized yet !";
constexpr const char* kOpenLocalFileText = "Failed to open local file!";

// HTTP answers a transfer counts as success.
constexpr long kHttpOk = 200;
constexpr long kHttpPartialContent = 206;

}  // namespace WireFetch
