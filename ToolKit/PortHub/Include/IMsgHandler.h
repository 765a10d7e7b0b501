#pragma once
#include <string>

// How the request handlers reach the server's listener.
class IMsgHandler {
 public:
  virtual ~IMsgHandler() {}
  // True when the text reached the listeners; their answer is left in response.
  virtual bool Start(const std::string& request, std::string& response) = 0;
};
