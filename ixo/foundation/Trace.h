// Named trace switches. A `Trace` is both an on/off switch and an output
// stream: what is written to it while it and the global switch are on comes
// out on the console one line at a time, each line stamped with the local
// time. Switches are file-scope objects named group:name:type, listed and
// switched from the console ("trace", "tracing", "wvTrace", "listTraces").
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>

// When set, finished lines go to the system viewer's user events instead of
// the console.
extern std::atomic<bool> m_RedirectToWV;

// An output stream that is its own stream buffer. It has no put area, so
// every character reaches overflow, which assembles lines and hands each
// finished line to getOutputStream() in one insertion. Each thread assembles
// its own lines: a line written in pieces is never joined by another
// thread's text.
template <class Stream>
class StreamBuffer : public Stream, public std::streambuf {
public:
    using char_type = std::streambuf::char_type;
    using int_type = std::streambuf::int_type;
    using pos_type = std::streambuf::pos_type;
    using off_type = std::streambuf::off_type;
    using traits_type = std::streambuf::traits_type;

    StreamBuffer();

    virtual Stream& getOutputStream() = 0;

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir way, std::ios_base::openmode which) override;
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char_type* s, std::streamsize n) override;
    int sync() override;
    // Whether text written now is kept; what is refused is dropped whole.
    virtual bool accepting() const { return true; }

private:
    std::string& pendingLine() const;
    void put(std::string& line, char c);
    void finishLine(std::string& line);

    // Names this stream's lines in each thread. Never reused, so a stream
    // built where a destroyed one stood does not inherit its unfinished text.
    const uint64_t mId;
    std::mutex mOutputLock;
};

extern template class StreamBuffer<std::ostream>;

class Trace : public StreamBuffer<std::ostream> {
public:
    Trace(const std::string& group, const std::string& name, const std::string& type, bool defaultOn);
    ~Trace() override;
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    static bool IsEnabled() { return m_enabled.load(std::memory_order_relaxed); }
    static void SetEnabled(bool on) { m_enabled.store(on, std::memory_order_relaxed); }
    // The switch's own state is its stream state: good is on, anything else off.
    bool IsTracing() const { return good(); }
    // Whether text written now comes out: the global switch and this one.
    bool IsOn() const { return IsEnabled() && IsTracing(); }
    void SetTracing(bool on);

    std::ostream& getOutputStream() override;

    // Sorts the registry by group and lists every switch.
    static void ListTraces(std::ostream& out);

    std::string GetGroup() const { return mGroup; }
    std::string GetName() const { return mName; }
    std::string GetType() const { return mType; }
    bool GetDefaultState() const { return mDefaultOn; }

    static bool IsRedirectedToWV() { return m_RedirectToWV.load(std::memory_order_relaxed); }
    static void SetRedirectToWV(bool on) { m_RedirectToWV.store(on, std::memory_order_relaxed); }

protected:
    bool accepting() const override { return IsOn(); }

private:
    friend struct TraceComparer;

    std::string mGroup;
    std::string mName;
    std::string mType;
    bool mDefaultOn;

    static std::atomic<bool> m_enabled;
};

// The listing's order: lower-cased groups only.
struct TraceComparer {
    bool operator()(Trace*& a, Trace*& b) const;
};

// Streams to a switch: TRACE(t) << a << b; evaluates a and b only when the
// switch is on, so a trace costs one test on a hot path.
#define TRACE(trace) \
    if (!(trace).IsOn()) { \
    } else \
        (trace)

// printf-style output to a switch through a 4 KiB buffer (longer text is cut);
// formats nothing while the switch or the global switch is off.
void tracef(Trace& trace, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The time-stamped console stream ("std:cout:data", on by default).
extern Trace coutTrace;
