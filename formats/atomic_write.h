#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Writes a file that appears under path complete or not at all. The content
// goes into a new temporary file beside path, is flushed to the disk and only
// then renamed over path, so an earlier file of that name stays exactly as it
// was until the new one replaces it, and a failed or interrupted write leaves
// nothing behind (only SIGKILL can leave the temporary file).
//
// write fills the stream and returns false when it fails. On failure the
// result is false and error holds the errno of the system call that failed,
// or 0 when the writer failed without one.
bool write_atomically(const std::string &path, const std::function<bool(std::FILE *)> &write,
                      int &error);
