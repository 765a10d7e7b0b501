#pragma once
// The one member of the phone's base-info answer the library reads.
namespace Json {
class Value;
}

class PhoneBaseInfo {
 public:
  PhoneBaseInfo() = default;
  // Takes "hasAlbumBackupInfo" when data is an object holding it as a JSON bool; always true.
  bool Formatting(const Json::Value* data);

  bool hasAlbumBackupInfo = false;
};
