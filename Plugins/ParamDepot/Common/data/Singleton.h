#pragma once

namespace ServiceConfigNS {

// The one instance of T in this process: built on first use from whichever thread comes first,
// never replaced, destroyed when the library is unloaded.
template <typename T>
class Singleton {
 public:
  static T& GetInstance() {
    static T instance;
    return instance;
  }

  Singleton() = delete;
};

}  // namespace ServiceConfigNS
