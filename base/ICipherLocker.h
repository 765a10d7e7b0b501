#pragma once
#include <cstdint>
#include <string>

// The interface of the outside encryption module libCipherLocker. Callers reach its operations by
// slot position (the two destructors are slots 0 and 1), so the order below never changes; the
// Reserved slots keep the positions of operations no caller uses.
//
// Cipher operations: mode 4 (and the logger's selector 0) is AES-256-GCM. The output is one
// printable line: base64 of nonce + cipher text + tag. An empty key selects the key derived from
// this machine's device id (as DeriveKey gives); a key of 64 hexadecimal digits is taken as the
// raw 32-byte key; any other key text is hashed into one. Both return 1 on success and 0 on
// failure; on failure the output is left empty and LastErrorText says why.
class ICipherLocker {
 public:
  virtual ~ICipherLocker() {}
  virtual void Reserved2() = 0;
  virtual int Encrypt(const std::string& plain, std::string& out, int mode, std::string key, std::string extra,
                      int option, std::string tail) = 0;
  virtual int Decrypt(const std::string& cipher, std::string& out, int mode, std::string key, std::string extra,
                      int option, std::string tail) = 0;
  // MD5 of the text, hexadecimal (lower case; the stand-in writes upper case under its test switch).
  virtual std::string Md5Text(const std::string& text) = 0;
  // A key in the form Encrypt/Decrypt take (64 hexadecimal digits); the same id gives the same key.
  virtual void DeriveKey(std::string deviceId, std::string& out) = 0;
  virtual void Reserved7() = 0;
  virtual void Reserved8() = 0;
  virtual void Reserved9() = 0;
  virtual void Reserved10() = 0;
  virtual void Reserved11() = 0;
  // MD5 of a byte buffer, hexadecimal as Md5Text; empty on failure.
  virtual std::string Md5Buffer(const void* data, std::uint32_t length) = 0;
  virtual void Reserved13() = 0;
  // MD5 of a file's contents, hexadecimal as Md5Text; empty when the file cannot be read.
  virtual std::string Md5File(const std::string& path) = 0;
  virtual void Reserved15() = 0;
  virtual void Reserved16() = 0;
  virtual void Reserved17() = 0;
  // A loggable text of the last failure of this object (empty when none).
  virtual std::string LastErrorText() = 0;
};
