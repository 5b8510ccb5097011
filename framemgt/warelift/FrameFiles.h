#ifndef FRAMEFILES_H
#define FRAMEFILES_H

// File steps of the frame tools, which run as root: no shell, no fixed
// scratch names. A file is replaced through a scratch file made with
// mkstemp in its own directory and renamed over it, so that a reader sees
// the old or the new file whole and nobody can plant a link in its way.

#include <string>
#include <vector>

// Writes `content` to `path` (beneath LUMO_ROOT when set) by a scratch file
// in the same directory and rename(2). False, and the old file untouched,
// when any step fails.
bool replaceFile(const std::string& path, const std::string& content);

// The names in directory `dir` (beneath LUMO_ROOT when set) that start with
// `prefix`, sorted; none when the directory cannot be read.
std::vector<std::string> listNames(const std::string& dir, const std::string& prefix);

#endif
