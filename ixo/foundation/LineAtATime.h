// A stream buffer that hands what is written to another a whole line at a
// time (or what there is at a flush): a command's console output then
// reaches the console in lines, and the other writers of the console (the
// kernel shell's value line, the deferred log) come between its lines,
// never inside one.
#pragma once

#include <streambuf>
#include <string>

class LineAtATime final : public std::streambuf {
public:
    explicit LineAtATime(std::streambuf* to) : mTo(to) {}
    ~LineAtATime() override;
    LineAtATime(const LineAtATime&) = delete;
    LineAtATime& operator=(const LineAtATime&) = delete;

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;
    int sync() override;

private:
    // Hands on the whole lines held; what follows the last one stays.
    void passLines();

    std::streambuf* mTo;
    std::string mHeld;
};
