// Text appended to a caller's buffer, cut at its size and kept terminated:
// the form of every report written into a procfs or log buffer.
#pragma once

#include <cstdarg>
#include <cstdio>

class TextOut {
public:
    TextOut(char* buffer, int size) : mBuffer(buffer), mSize(size > 0 && buffer != nullptr ? size : 0)
    {
        if (mSize > 0) {
            mBuffer[0] = '\0';
        }
    }

    void add(const char* format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (mUsed + 1 >= mSize) {
            return;
        }
        va_list args;
        va_start(args, format);
        int n = vsnprintf(mBuffer + mUsed, static_cast<size_t>(mSize - mUsed), format, args);
        va_end(args);
        if (n > 0) {
            mUsed = n < mSize - mUsed ? mUsed + n : mSize - 1;
        }
    }

    int used() const { return mUsed; }
    char* rest() { return mBuffer + mUsed; }
    int restSize() const { return mSize - mUsed; }
    // Counts text a callee wrote at rest() itself.
    void advance(int n) { mUsed += n; }

private:
    char* mBuffer;
    int mSize;
    int mUsed = 0;
};
