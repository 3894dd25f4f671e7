// What code under test prints on the console (the program's standard
// output), and its lines.
#pragma once

#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace testconsole {

inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Each text is found in the output after the one before it.
inline void expectInOrder(const std::string& out, const std::vector<std::string>& texts)
{
    size_t at = 0;
    for (const std::string& text : texts) {
        size_t found = out.find(text, at);
        if (found == std::string::npos) {
            ADD_FAILURE() << "missing after position " << at << ": " << text << "\n" << out;
            return;
        }
        at = found;
    }
}

// Everything written on standard output while it lives.
class StdoutCapture {
public:
    StdoutCapture()
    {
        fflush(stdout);
        mFile = tmpfile();
        mSaved = dup(STDOUT_FILENO);
        dup2(fileno(mFile), STDOUT_FILENO);
    }
    ~StdoutCapture()
    {
        restore();
        fclose(mFile);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // What was written so far; capturing goes on.
    std::string text()
    {
        fflush(stdout);
        std::string out;
        char chunk[4096];
        off_t at = 0;
        ssize_t n = 0;
        while ((n = pread(fileno(mFile), chunk, sizeof(chunk), at)) > 0) {
            out.append(chunk, size_t(n));
            at += n;
        }
        return out;
    }

private:
    void restore()
    {
        if (mSaved >= 0) {
            fflush(stdout);
            dup2(mSaved, STDOUT_FILENO);
            close(mSaved);
            mSaved = -1;
        }
    }

    FILE* mFile = nullptr;
    int mSaved = -1;
};

// What `action` writes on standard output; nothing of it reaches the console.
inline std::string consoleOf(const std::function<void()>& action)
{
    StdoutCapture capture;
    action();
    return capture.text();
}

// The host-data cache's prefill workers announce their start whenever they
// first run: on a loaded host, in the middle of what a test captures.
inline std::string withoutPrefillWorkerStarts(const std::string& out)
{
    static const std::regex start(R"(\d{4}-\d\d-\d\d,\d\d:\d\d:\d\d\.\d\d : HLBAT::cachePrefillThread: started\n)");
    return std::regex_replace(out, start, "");
}

} // namespace testconsole
