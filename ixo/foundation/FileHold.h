// Holds a file descriptor of the I/O system for the length of a scope.
#pragma once

#include "platform/vx/ioLib.h"

class FileHold {
public:
    explicit FileHold(int fd) : mFd(fd) {}
    ~FileHold() { Close(); }
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;
    int fd() const { return mFd; }
    bool ok() const { return mFd >= 0; }
    // Closes the descriptor now, before the scope ends.
    void Close()
    {
        if (mFd >= 0) {
            vx::close(mFd);
            mFd = -1;
        }
    }

private:
    int mFd;
};
