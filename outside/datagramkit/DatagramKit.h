#pragma once
// What the stand-in programs that plug-ins start detached have in common: their settings come from
// the environment (they are started without arguments), they append what happens to a record file
// that tests and run.sh read, and they listen for datagrams on a fixed loopback port until SIGTERM.
#include <netinet/in.h>

#include <functional>
#include <string>

namespace datagramkit {

// The variable's text, empty when unset.
std::string Env(const char* name);

// Appends the line and a line feed in one write, so a reader never sees half a line. An empty
// path records nothing.
void RecordLine(const std::string& path, const std::string& line);

sockaddr_in Loopback(int port);

// Records "start <pid>" in the record file.
void RecordStart(const std::string& path);

// Binds 127.0.0.1:port, records "listening", then "datagram <text>" for each datagram (a line feed
// in it written as "\n", so an indented record stays on one line) and hands it (with the socket,
// for answers) to onDatagram, until SIGTERM or SIGINT; records "stop". The exit
// code: 0, or 1 when the port could not be bound (recorded as "bind failed: <reason>").
int ServeDatagrams(int port, const std::string& recordPath,
                   const std::function<void(int fd, const std::string& datagram)>& onDatagram = nullptr);

}  // namespace datagramkit
