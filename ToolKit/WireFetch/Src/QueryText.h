#pragma once
#include <curl/curl.h>

#include <map>
#include <string>

namespace WireFetch {

// Query or form text: key=escaped-value pairs joined with "&", in key order; keys unescaped.
std::string BuildFields(CURL* handle, const std::map<std::string, std::string>* fields);
// The URL with the query added; a URL that already holds a query is continued with "&".
std::string AppendQuery(const std::string& url, const std::string& query);

}  // namespace WireFetch
