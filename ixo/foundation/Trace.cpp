#include "ixo/foundation/Trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/LowerCase.h"
#include "ixo/foundation/StartupOrder.h"

std::atomic<bool> m_RedirectToWV{false};
std::atomic<bool> Trace::m_enabled{true};

namespace {

// Every live switch. Created by the first switch, whichever static
// initialiser runs first, and never freed. Its lock is held by every
// registration and by the console commands, which sort, list and switch it
// from both request threads at once.
struct TraceRegistry {
    std::mutex lock;
    std::vector<Trace*> traces;
};

TraceRegistry& registry()
{
    static TraceRegistry* traces = new TraceRegistry;
    return *traces;
}

const char* stateText(bool on) { return on ? "enabled" : "disabled"; }

std::ostream& printLabel(std::ostream& out, const Trace& trace)
{
    return out << trace.GetGroup() << ':' << trace.GetName() << ':' << trace.GetType();
}

// The line of the listing and of "trace" without an action.
void describe(std::ostream& out, const Trace& trace)
{
    printLabel(out, trace) << " is " << stateText(trace.IsTracing())
                           << " (default state: " << stateText(trace.GetDefaultState()) << ")" << '\n';
}

bool startsWith(const char* argument, std::string_view keyword)
{
    return std::string_view(argument).starts_with(keyword);
}

enum class Action { Show, On, Off, Toggle, Default };

bool parseAction(const char* word, Action& action)
{
    static constexpr std::pair<std::string_view, Action> keywords[] = {
        {"on", Action::On}, {"off", Action::Off}, {"toggle", Action::Toggle}, {"default", Action::Default}};
    for (const auto& [keyword, meaning] : keywords) {
        if (startsWith(word, keyword)) {
            action = meaning;
            return true;
        }
    }
    return false;
}

// group:name:type, each part empty to match every value.
struct Pattern {
    const char* group;
    const char* name;
    const char* type;

    bool Matches(const Trace& trace) const
    {
        return Fits(group, trace.GetGroup()) && Fits(name, trace.GetName()) && Fits(type, trace.GetType());
    }

    static bool Fits(const char* part, const std::string& value) { return *part == '\0' || value == part; }
};

// Splits the argument in place at its first two colons.
bool splitPattern(char* argument, Pattern& pattern)
{
    char* first = strchr(argument, ':');
    if (first == nullptr) {
        return false;
    }
    char* second = strchr(first + 1, ':');
    if (second == nullptr) {
        return false;
    }
    *first = '\0';
    *second = '\0';
    pattern = {argument, first + 1, second + 1};
    return true;
}

void apply(Action action, Trace& trace, std::ostream& out)
{
    switch (action) {
    case Action::Show:
        describe(out, trace);
        return;
    case Action::On:
        trace.SetTracing(true);
        break;
    case Action::Off:
        trace.SetTracing(false);
        break;
    case Action::Toggle:
        trace.SetTracing(!trace.IsTracing());
        break;
    case Action::Default:
        trace.SetTracing(trace.GetDefaultState());
        break;
    }
    printLabel(out, trace) << " is " << stateText(trace.IsTracing()) << '\n';
}

int ListTracesCommandHandler(int, char**, std::ostream& out)
{
    Trace::ListTraces(out);
    return 0;
}

int TraceCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc == 2 && startsWith(argv[1], "list")) {
        Trace::ListTraces(out);
        return 0;
    }
    if (argc != 2 && argc != 3) {
        out << "Too many or too few parameters" << '\n'
            << "trace list - list all traces" << '\n'
            << "trace <GroupName:TraceName:TraceType> on|off|toggle|default" << '\n';
        return -1;
    }
    Action action = Action::Show;
    if (argc == 3 && !parseAction(argv[2], action)) {
        out << "Unknown parameter " << argv[2] << '\n';
        return -1;
    }
    Pattern pattern{};
    if (!splitPattern(argv[1], pattern)) {
        out << "Missing colon, use format GroupName:TraceName:TraceType (where the colons are required even if a "
               "given field is empty)"
            << '\n';
        return -1;
    }
    TraceRegistry& switches = registry();
    std::lock_guard<std::mutex> hold(switches.lock);
    bool matched = false;
    for (Trace* trace : switches.traces) {
        if (pattern.Matches(*trace)) {
            matched = true;
            apply(action, *trace, out);
        }
    }
    if (!matched) {
        out << "No matching streams found" << '\n';
        return -1;
    }
    return 0;
}

int TracingCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc == 1) {
        out << "Debug tracing is globally " << stateText(Trace::IsEnabled()) << '\n';
        return 0;
    }
    if (argc > 2) {
        out << "Too many parameters" << '\n';
        return -1;
    }
    if (startsWith(argv[1], "on")) {
        Trace::SetEnabled(true);
    } else if (startsWith(argv[1], "off")) {
        Trace::SetEnabled(false);
    } else {
        out << "Unknown parameter " << argv[1] << '\n';
        return -1;
    }
    out << "Debug tracing is now globally " << stateText(Trace::IsEnabled()) << '\n';
    return 0;
}

int WVTraceCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc == 1) {
        out << "Redirect tracing to WV is " << stateText(Trace::IsRedirectedToWV()) << '\n';
        return 0;
    }
    if (argc > 2) {
        return -1;
    }
    if (startsWith(argv[1], "on")) {
        Trace::SetRedirectToWV(true);
    } else if (startsWith(argv[1], "off")) {
        Trace::SetRedirectToWV(false);
    } else {
        return -1;
    }
    out << "Redirect tracing to WV is now " << stateText(Trace::IsRedirectedToWV()) << '\n';
    return 0;
}

ConsoleCommand listTracesCommand("listTraces", "Lists all registered debug traces", ListTracesCommandHandler, "",
                                 false);
ConsoleCommand traceCommand("trace",
                            "Displays/sets status of individual/group traces.\n"
                            "                  For an individual stream use the form \"group:name:type\"",
                            TraceCommandHandler, "", false);
ConsoleCommand tracingCommand("tracing", "Displays/sets status of debug tracing globally", TracingCommandHandler, "",
                              false);
ConsoleCommand wvTraceCommand("wvTrace", "Redirect traces to WV events", WVTraceCommandHandler, "wvTrace [on | off]",
                              false);

} // namespace

// Built ahead of every default-priority file-scope object, so start-up code
// anywhere may write to it.
__attribute__((init_priority(kConsoleStreamsInitPriority))) Trace coutTrace("std", "cout", "data", true);

namespace {

std::atomic<uint64_t> nextStreamId{0};

// "YYYY-MM-DD,HH:MM:SS.cc : ", the time of a line's first character. The
// local time is worked out once a second per thread: lines come far faster.
void stampInto(std::string& line)
{
    constexpr size_t kHundredthsAt = 20;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    thread_local time_t stampedSecond = -1;
    thread_local char stamp[32];
    if (now.tv_sec != stampedSecond) {
        tm local{};
        localtime_r(&now.tv_sec, &local);
        strftime(stamp, sizeof stamp, "%F,%T.   : ", &local);
        stampedSecond = now.tv_sec;
    }
    long hundredths = now.tv_nsec / 10000000;
    stamp[kHundredthsAt] = static_cast<char>('0' + hundredths / 10);
    stamp[kHundredthsAt + 1] = static_cast<char>('0' + hundredths % 10);
    line += stamp;
}

} // namespace

template <class Stream>
StreamBuffer<Stream>::StreamBuffer() : Stream(nullptr), mId(nextStreamId.fetch_add(1, std::memory_order_relaxed))
{
    this->rdbuf(this);
}

template <class Stream>
typename StreamBuffer<Stream>::pos_type StreamBuffer<Stream>::seekoff(off_type off, std::ios_base::seekdir way,
                                                                      std::ios_base::openmode which)
{
    return getOutputStream().rdbuf()->pubseekoff(off, way, which);
}

// A started line always holds its stamp, so an empty one is a line not begun.
// A line is written in many pieces, each asking for it: the thread's last
// line is kept at hand (stream ids are never reused, map entries never move).
template <class Stream>
std::string& StreamBuffer<Stream>::pendingLine() const
{
    thread_local std::unordered_map<uint64_t, std::string> lines;
    thread_local uint64_t lastId = 0;
    thread_local std::string* last = nullptr;
    if (last == nullptr || lastId != mId) {
        last = &lines[mId];
        lastId = mId;
    }
    return *last;
}

template <class Stream>
typename StreamBuffer<Stream>::int_type StreamBuffer<Stream>::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof())) {
        return traits_type::not_eof(c);
    }
    if (accepting()) {
        put(pendingLine(), traits_type::to_char_type(c));
    }
    return c;
}

template <class Stream>
std::streamsize StreamBuffer<Stream>::xsputn(const char_type* s, std::streamsize n)
{
    if (accepting()) {
        std::string& line = pendingLine();
        const char_type* const end = s + n;
        while (s != end) {
            if (line.empty()) {
                stampInto(line);
            }
            const char_type* const newline = std::find(s, end, '\n');
            const char_type* const next = newline == end ? end : newline + 1;
            line.append(s, next);
            if (newline != end) {
                finishLine(line);
            }
            s = next;
        }
    }
    return n;
}

template <class Stream>
int StreamBuffer<Stream>::sync()
{
    return getOutputStream().rdbuf()->pubsync();
}

template <class Stream>
void StreamBuffer<Stream>::put(std::string& line, char c)
{
    if (line.empty()) {
        stampInto(line);
    }
    line.push_back(c);
    if (c == '\n') {
        finishLine(line);
    }
}

template <class Stream>
void StreamBuffer<Stream>::finishLine(std::string& line)
{
    // The platform has no system viewer: redirected lines end here.
    if (!m_RedirectToWV.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> hold(mOutputLock);
        getOutputStream() << line;
    }
    line.clear();
}

template class StreamBuffer<std::ostream>;

Trace::Trace(const std::string& group, const std::string& name, const std::string& type, bool defaultOn)
    : mGroup(group), mName(name), mType(type), mDefaultOn(defaultOn)
{
    // The console exists before the first switch, whatever order the
    // static initialisers run in.
    static std::ios_base::Init consoleStreams;
    SetTracing(defaultOn);
    if (defaultOn) {
        printLabel(std::cout << "Trace created enabled: ", *this) << std::endl;
    }
    TraceRegistry& switches = registry();
    std::lock_guard<std::mutex> hold(switches.lock);
    switches.traces.push_back(this);
}

Trace::~Trace()
{
    TraceRegistry& switches = registry();
    std::lock_guard<std::mutex> hold(switches.lock);
    auto entry = std::find(switches.traces.begin(), switches.traces.end(), this);
    if (entry != switches.traces.end()) {
        switches.traces.erase(entry);
    }
}

void Trace::SetTracing(bool on) { clear(on ? std::ios_base::goodbit : std::ios_base::eofbit); }

std::ostream& Trace::getOutputStream() { return std::cout; }

void Trace::ListTraces(std::ostream& out)
{
    FormatSaver saved(out);
    TraceRegistry& switches = registry();
    std::lock_guard<std::mutex> hold(switches.lock);
    // Stable, so that a second listing shows the switches of a group in the
    // order the first one left.
    std::stable_sort(switches.traces.begin(), switches.traces.end(),
                     [](Trace* a, Trace* b) { return TraceComparer()(a, b); });
    out << "Debug tracing is globally " << stateText(IsEnabled()) << '\n' << "Traces defined:" << '\n';
    size_t textBytes = 0;
    size_t reservedBytes = 0;
    for (const Trace* trace : switches.traces) {
        describe(out, *trace);
        textBytes += trace->mGroup.size() + trace->mName.size() + trace->mType.size();
        reservedBytes += trace->mGroup.capacity() + trace->mName.capacity() + trace->mType.capacity();
    }
    size_t count = switches.traces.size();
    out << "End of Traces list, with: " << '\n'
        << "  " << count << " tracers of " << sizeof(Trace) << " bytes for a total of " << count * sizeof(Trace)
        << " bytes" << '\n'
        << "  " << textBytes << " bytes used in strings " << '\n'
        << "  " << switches.traces.capacity() * sizeof(Trace) + reservedBytes << " bytes used in containers " << '\n';
}

bool TraceComparer::operator()(Trace*& a, Trace*& b) const { return lowerLess(a->mGroup, b->mGroup); }

void tracef(Trace& trace, const char* format, ...)
{
    if (!trace.IsTracing() || !Trace::IsEnabled()) {
        return;
    }
    char buffer[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    trace << buffer;
}
