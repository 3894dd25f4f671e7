// Finds and loads process images. An image name is a platform path:
// "/romfs/..." lies in the ROMFS folder, "/bd0/..." in the state folder's
// bd0/. The I/O system will own this mapping once it exists; until then the
// loader resolves these two prefixes itself.
#pragma once

#include <string>

namespace vx::detail {

// The host file behind `path`; false when the name lies outside "/romfs"
// and "/bd0", leaves its folder (by "..", a symbolic link or otherwise) or
// names no regular file.
bool imageHostPath(const char* path, std::string& hostPath);

// Loads the image at `hostPath` with its symbols kept to itself and its
// static objects built on the calling thread; a fresh copy when that file
// already serves a process. Null with `error` set on failure. An image is
// never unloaded.
void* imageLoad(const std::string& hostPath, std::string& error);

} // namespace vx::detail
