#pragma once
#include <string>
#include <vector>

// Which browser origins may use the server. A request that carries an Origin header is served only
// when the origin is allowed; one without the header is served as before. Entries are
// "scheme://host" (any port) or "scheme://host:port".
class OriginPolicy {
 public:
  // The machine settings file's section and key holding the comma-separated entries.
  static constexpr const char* kSection = "SOFTWARE\\Tessary\\PortHub";
  static constexpr const char* kKey = "AllowedOrigins";
  // http and https on 127.0.0.1, localhost and [::1], any port.
  static constexpr const char* kDefaultOrigins =
      "http://127.0.0.1,https://127.0.0.1,http://localhost,https://localhost,http://[::1],https://[::1]";

  OriginPolicy();
  explicit OriginPolicy(const std::string& entries);
  // The setting when present and not blank, else the default.
  static OriginPolicy FromSettings();

  bool Allowed(const std::string& origin) const;

 private:
  struct Entry {
    std::string scheme;
    std::string host;
    int port = -1;  // -1: any
  };
  // False for anything but scheme "://" host [":" port] with nothing after.
  static bool Parse(const std::string& text, Entry& entry);

  std::vector<Entry> m_entries;
};
