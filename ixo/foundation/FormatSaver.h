// Keeps a stream's number formatting (flags, precision, width, fill) and
// puts it back, so that a report's callees cannot leave the caller's stream
// changed.
#pragma once

#include <ostream>

class FormatSaver {
public:
    explicit FormatSaver(std::ostream& out)
        : mOut(out), mFlags(out.flags()), mPrecision(out.precision()), mWidth(out.width()), mFill(out.fill())
    {
    }
    ~FormatSaver() { Restore(); }
    FormatSaver(const FormatSaver&) = delete;
    FormatSaver& operator=(const FormatSaver&) = delete;

    void Restore()
    {
        mOut.flags(mFlags);
        mOut.precision(mPrecision);
        mOut.width(mWidth);
        mOut.fill(mFill);
    }

private:
    std::ostream& mOut;
    std::ios_base::fmtflags mFlags;
    std::streamsize mPrecision;
    std::streamsize mWidth;
    char mFill;
};
