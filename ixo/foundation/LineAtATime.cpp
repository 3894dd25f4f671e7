#include "ixo/foundation/LineAtATime.h"

LineAtATime::~LineAtATime() { (void)sync(); }

LineAtATime::int_type LineAtATime::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    mHeld.push_back(traits_type::to_char_type(c));
    if (c == '\n') {
        passLines();
    }
    return c;
}

std::streamsize LineAtATime::xsputn(const char_type* s, std::streamsize n)
{
    mHeld.append(s, size_t(n));
    if (mHeld.find('\n', mHeld.size() - size_t(n)) != std::string::npos) {
        passLines();
    }
    return n;
}

int LineAtATime::sync()
{
    if (!mHeld.empty()) {
        (void)mTo->sputn(mHeld.data(), std::streamsize(mHeld.size()));
        mHeld.clear();
    }
    return mTo->pubsync();
}

void LineAtATime::passLines()
{
    const size_t end = mHeld.rfind('\n') + 1;
    (void)mTo->sputn(mHeld.data(), std::streamsize(end));
    mHeld.erase(0, end);
}
