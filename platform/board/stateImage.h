// A fixed-size image file in the state folder standing for a memory part of
// the board (a flash, an EEPROM). It is created erased (all 0xFF) on first
// use and reopened when the state folder changes.
#pragma once

#include <mutex>
#include <string>

#include "platform/vx/vxTypes.h"

namespace vx::detail {

// Makes the state folder when it does not exist yet.
bool stateFolderEnsure();

class StateImage {
public:
    StateImage(const char* name, UINT32 size);
    StateImage(const StateImage&) = delete;
    StateImage& operator=(const StateImage&) = delete;

    UINT32 size() const { return mSize; }

    // Held around every read, write and fill.
    std::mutex mutex;
    // Each fails when the image cannot be opened or the range passes its end.
    bool read(UINT32 offset, void* data, UINT32 length);
    bool write(UINT32 offset, const void* data, UINT32 length);
    bool fill(UINT32 offset, UINT8 value, UINT32 length);

private:
    bool inRange(UINT32 offset, UINT32 length) const;
    int descriptor();
    int openErased(const std::string& path);

    const char* mName;
    UINT32 mSize;
    std::string mPath;
    int mFd = -1;
};

} // namespace vx::detail
