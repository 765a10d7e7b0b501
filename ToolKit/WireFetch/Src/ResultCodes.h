#pragma once
// What the module's transfers share: its own result codes, which GetErrorInfo reports beside
// libcurl's CURLcode values, are part of its interface (base/ILibCurl.h); the texts and answers
// below are its own.
#include "base/ILibCurl.h"

namespace WireFetch {

// Texts recorded by more than one kind of transfer.
constexpr const char* kEmptyUrlText = "Input url is empty !";
constexpr const char* kNotInitializedText = "LibCurl is not initialized yet !";
constexpr const char* kOpenLocalFileText = "Failed to open local file!";

// HTTP answers a transfer counts as success.
constexpr long kHttpOk = 200;
constexpr long kHttpPartialContent = 206;

}  // namespace WireFetch
