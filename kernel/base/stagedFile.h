// Files of the flash disk replaced whole: the new content is laid beside
// the file under a staged name, written through, and renamed over it, so
// that a power cut or a full disk leaves the old file or the new one and
// never a part of either.
#pragma once

#include <cstddef>
#include <string>

// The name the new content of `path` is laid under before it replaces it.
std::string stagedName(const char* path);

// Lays a copy of `source` under the staged name of `path`; false, with the
// reason printed and the staged file removed, when the copy failed or does
// not hold the source's size.
[[nodiscard]] bool stagedCopy(const char* source, const char* path);

// Renames the staged file over `path`; false, with errno, when it failed.
[[nodiscard]] bool stagedCommit(const char* path);

// Removes what was laid under the staged name of `path`.
void stagedDrop(const char* path);

// Replaces `path` with `size` bytes, the new name written through too;
// false, with errno, when a step failed (the old file stands then).
[[nodiscard]] bool fileReplace(const char* path, const void* data, size_t size);

// Writes every change of the flash disk through, its directories'
// entries among them; false when that failed.
[[nodiscard]] bool bd0Sync();
