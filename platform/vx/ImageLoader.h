// Finds and loads process images. An image name is a platform path
// ("/romfs/runixo.vxe", "/bd0/runixo.vxe") resolved by the I/O system.
#pragma once

#include <string>

namespace vx::detail {

// The host file behind `path`; false when the I/O system has no such file on
// a host-backed volume, or it is not a regular file.
bool imageHostPath(const char* path, std::string& hostPath);

// Loads the image at `hostPath` with its symbols kept to itself and its
// static objects built on the calling thread; a fresh copy when that file
// already serves a process. Null with `error` set on failure. An image is
// never unloaded.
void* imageLoad(const std::string& hostPath, std::string& error);

// The address of `name` in a loaded image, or null when it has none.
void* imageSymbol(void* handle, const char* name);

} // namespace vx::detail
