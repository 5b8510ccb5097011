/*
 * Reads the environment on each call to relocate absolute paths and override ports, falling back
 * to the caller's value.
 */
#include "LumoPath.h"

#include <cstdlib>

namespace lumo {

std::string path(const std::string& absolute)
{
    const char* root = std::getenv("LUMO_ROOT");
    if (root == nullptr || *root == '\0' || absolute.empty() || absolute[0] != '/')
        return absolute;
    std::string r(root);
    // The path brings its own slash: "/tmp/t/" and "/var/x" give "/tmp/t/var/x".
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    return r + absolute;
}

int port(const char* envName, int defaultPort)
{
    const char* v = std::getenv(envName);
    if (v == nullptr || *v == '\0')
        return defaultPort;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    if (*end != '\0' || n < 1 || n > 65535)
        return defaultPort;
    return static_cast<int>(n);
}

}  // namespace lumo
