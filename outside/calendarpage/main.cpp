// calendar-page authorization USER: reads the password from standard input (one line) and prints
// the Authorization value "Basic base64(USER:password)" enciphered under this device's key, as
// the calendar page stores it in caldavAccount.authorization. The device is the one of $HOME (its
// config.json), the encryption module the one beside this program. Exit code 1 on any failure.
#include <iostream>
#include <string>

#include <Poco/Base64Encoder.h>

#include <sstream>

#include "Plugins/AgendaWeave/Common/CalendarCrypto.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "authorization") {
    std::cerr << "usage: calendar-page authorization USER  (password on standard input)" << std::endl;
    return 2;
  }
  std::string password;
  std::getline(std::cin, password);
  std::ostringstream encoded;
  {
    Poco::Base64Encoder encoder(encoded);
    encoder.rdbuf()->setLineLength(0);
    encoder << argv[2] << ":" << password;
    encoder.close();
  }
  std::string cipher;
  if (Calendar::CalendarCrypto::GetInstance().GcmEncrypt("Basic " + encoded.str(), cipher, "") == 0 ||
      cipher.empty()) {
    std::cerr << "calendar-page: cannot encipher (no encryption module or no device id)" << std::endl;
    return 1;
  }
  std::cout << cipher << std::endl;
  return 0;
}
