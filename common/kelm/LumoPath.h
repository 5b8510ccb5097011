#ifndef LUMO_PATH_H
#define LUMO_PATH_H

#include <string>

// Every fixed absolute path of the system (/var/lumo/..., /opt/lumo/...,
// /tmp/...) and every fixed port goes through these two helpers, so that a
// test can run the real programs under a private root and on free ports.
namespace lumo {

// The path as the program should open it: `absolute` itself, or, when the
// environment variable LUMO_ROOT is set and not empty, the same path beneath
// that directory. Relative paths are returned unchanged. Missing directories
// are not created.
std::string path(const std::string& absolute);

// The port named by the environment variable `envName` when it holds a
// number from 1 to 65535, otherwise `defaultPort`.
int port(const char* envName, int defaultPort);

inline int palundPort() { return port("PALUND_PORT", 8877); }
inline int extPort() { return port("TKR_EXT_PORT", 9293); }
inline int scribedPort() { return port("SCRIBED_PORT", 9318); }

}  // namespace lumo

#endif
