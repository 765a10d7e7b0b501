/*
 * Builds key=value text from a map and joins such text onto a URL.
 */
#include "ToolKit/WireFetch/Src/QueryText.h"

namespace WireFetch {

std::string BuildFields(CURL* handle, const std::map<std::string, std::string>* fields) {
  std::string text;
  if (!fields) return text;
  for (const auto& kv : *fields) {
    // A null result still leaves the key with an empty value; a="1 2" and b="" give "a=1%202&b=".
    char* escaped = curl_easy_escape(handle, kv.second.c_str(), static_cast<int>(kv.second.size()));
    text += kv.first + "=" + (escaped ? escaped : "") + "&";
    if (escaped) curl_free(escaped);
  }
  if (!text.empty() && text.back() == '&') text.pop_back();
  return text;
}

std::string AppendQuery(const std::string& url, const std::string& query) {
  if (query.empty()) return url;
  if (url.find('?') == std::string::npos) return url + "?" + query;
  // back() needs a non-empty URL, which the "?" found above guarantees.
  char last = url.back();
  if (last == '?' || last == '&') return url + query;
  return url + "&" + query;
}

}  // namespace WireFetch
