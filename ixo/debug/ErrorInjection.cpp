#include "ixo/debug/ErrorInjection.h"

#include <cstring>

#include "ixo/debug/WordRegistry.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/FormatSaver.h"
#include "ixo/foundation/IOTracker.h"
#include "ixo/foundation/Trace.h"

Trace injectionTrace("ErrorInjection", "error", "flow", true);

struct ErrorInjection::Kind {
    // Assertion texts.
    const char* sizeText;
    const char* duplicateText;
    // Console texts.
    const char* heading;
    const char* invalidCommand;
    const char* invalidEnable;
    const char* invalidDisable;
    const char* syntax;
    const char* pointWord;
    const char* unknownControl;
    const char* invalidSubCommand;
    // API points carry a qualifying value; the I/O listing spaces its points out.
    bool hasExtraInfo;
    bool blankLineAfterPoint;
};

namespace {

const ErrorInjection::Kind kApi{
    "apiInjectionPoints.size()",
    "apiInjectionPoints[i]->name != name",
    " API Injection Points:",
    "Invalid API Injection Point command for module: ",
    "Invalid API Injection Point enable command for module: ",
    "Invalid API Injection Point disable command for module: ",
    "Syntax is: ixo apiError ",
    " API injection point ",
    "Unknown injection point control, use [each|after|until]",
    "Invalid API Injection command. Use {list | enable <point-name> | disable <point-name> }.",
    true,
    false,
};

const ErrorInjection::Kind kIo{
    "ioInjectionPoints.size()",
    "ioInjectionPoints[i]->name != name",
    " IO Injection Points:",
    "Invalid IO Injection Point command for module: ",
    "Invalid IO Injection Point enable command for module: ",
    "Invalid IO Injection Point disable command for module: ",
    "Syntax is: ixo ioError ",
    " IO injection point ",
    "Unknown injection point control, use [each|after|until] <count>",
    "Invalid IO Injection command. Use {list | enable <point-name> | disable <point-name> }.",
    false,
    true,
};

const char* const kRule = "===============================";

// The leading decimal digits of a typed word; a value too large for 32 bits
// stays at the largest one.
UINT32 parseNumber(const char* word)
{
    constexpr UINT64 kLargest = 0xFFFFFFFF;
    UINT64 value = 0;
    for (const char* c = word; *c >= '0' && *c <= '9'; ++c) {
        value = value * 10 + static_cast<UINT64>(*c - '0');
        if (value > kLargest) {
            return kLargest;
        }
    }
    return static_cast<UINT32>(value);
}

// A typed count: none, or 0, means 1.
UINT32 parseCount(const char* word)
{
    UINT32 count = parseNumber(word);
    return count == 0 ? 1 : count;
}

const char* modeWord(UINT32 mode)
{
    switch (mode) {
    case ErrorInjection::kAfter:
        return "after ";
    case ErrorInjection::kUntil:
        return "until ";
    default:
        return "each ";
    }
}

using Details = ErrorInjection::InjectionDetails;

void disarm(Details& p) { p.enabled.store(false, std::memory_order_relaxed); }

// A point with a limited number of firings disarms itself on its last one;
// the largest value stands for no limit.
void countFiring(Details& p)
{
    if (p.firingsLeft == ErrorInjection::kUnlimitedFirings) {
        return;
    }
    if (p.firingsLeft > 0) {
        --p.firingsLeft;
    }
    if (p.firingsLeft == 0) {
        disarm(p);
    }
}

// "after" counts like "each" for API points.
bool apiFires(Details& p)
{
    ++p.calls;
    bool fired = p.mode == ErrorInjection::kUntil;
    if (p.calls >= p.count) {
        fired = true;
        p.calls = 0;
        if (p.mode == ErrorInjection::kUntil) {
            disarm(p);
        }
    }
    if (fired) {
        countFiring(p);
    }
    return fired;
}

// "after" fires once, on the count's check, for I/O points.
bool ioFires(Details& p)
{
    ++p.calls;
    bool fired = p.mode == ErrorInjection::kUntil;
    if (p.calls >= p.count) {
        fired = true;
        p.calls = 0;
        if (p.mode == ErrorInjection::kAfter || p.mode == ErrorInjection::kUntil) {
            disarm(p);
        }
    }
    if (fired) {
        countFiring(p);
    }
    return fired;
}

bool tracing(const Trace& trace) { return trace.IsTracing() && Trace::IsEnabled(); }

} // namespace

ErrorInjection::~ErrorInjection()
{
    while (!ioInjectionPoints.empty()) {
        ioInjectionPoints.pop_back();
    }
    while (!apiInjectionPoints.empty()) {
        apiInjectionPoints.pop_back();
    }
}

void ErrorInjection::declareAPIInjectionPoint(const char* name, UINT32 num, const char* description)
{
    declare(kApi, apiInjectionPoints, name, num, description);
}

void ErrorInjection::declareIOInjectionPoint(const char* name, UINT32 num, const char* description)
{
    declare(kIo, ioInjectionPoints, name, num, description);
}

void ErrorInjection::declareAPIInjectionPoints(std::span<const PointText> points)
{
    for (const PointText& text : points) {
        declareAPIInjectionPoint(text.name, static_cast<UINT32>(apiInjectionPoints.size()), text.description);
    }
}

void ErrorInjection::declareIOInjectionPoints(std::span<const PointText> points)
{
    for (const PointText& text : points) {
        declareIOInjectionPoint(text.name, static_cast<UINT32>(ioInjectionPoints.size()), text.description);
    }
}

void ErrorInjection::declare(const Kind& kind, Points& points, const char* name, UINT32 num, const char* description)
{
    IXO_ASSERT_CMP("num", num, ==, kind.sizeText, points.size());
    for (const std::unique_ptr<InjectionDetails>& existing : points) {
        IXO_ASSERT(kind.duplicateText, existing->name != name);
    }
    points.push_back(std::make_unique<InjectionDetails>(name, description));
}

ErrorInjection::InjectionDetails& ErrorInjection::point(const Kind& kind, const Points& points, UINT32 num) const
{
    IXO_ASSERT_CMP("num", num, <, kind.sizeText, points.size());
    return *points[num];
}

StatusCode ErrorInjection::apiErrorInject(UINT32 num, StatusCode code, bool& injected)
{
    injected = false;
    InjectionDetails& p = point(kApi, apiInjectionPoints, num);
    if (!p.enabled.load(std::memory_order_relaxed)) {
        return StatusCode::Success;
    }
    std::lock_guard<std::mutex> hold(mLock);
    // A command may have disarmed it since.
    if (!p.enabled.load(std::memory_order_relaxed)) {
        return StatusCode::Success;
    }
    injected = apiFires(p);
    return code;
}

void ErrorInjection::ioErrorInject(UINT32 num, IOTracker& iot)
{
    InjectionDetails& p = point(kIo, ioInjectionPoints, num);
    if (!p.enabled.load(std::memory_order_relaxed)) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(mLock);
        if (!p.enabled.load(std::memory_order_relaxed) || !ioFires(p)) {
            return;
        }
    }
    iot.mFlags |= IOTracker::kInjectedError;
    Trace& trace = getTrace();
    if (tracing(trace)) {
        trace << "Injecting IO Error: " << p.name << ' ' << p.description << std::endl;
    }
}

void ErrorInjection::apiErrorName(UINT32 num, std::string& name, std::string& description) const
{
    const InjectionDetails& p = point(kApi, apiInjectionPoints, num);
    name = p.name;
    description = p.description;
}

UINT32 ErrorInjection::apiExtraInfo(UINT32 num) const
{
    const InjectionDetails& p = point(kApi, apiInjectionPoints, num);
    std::lock_guard<std::mutex> hold(mLock);
    return p.extraInfo;
}

Trace& ErrorInjection::getTrace() { return injectionTrace; }

void ErrorInjection::traceAPIInjection(const char* prefix, UINT32 num, StatusCode code) const
{
    const InjectionDetails& p = point(kApi, apiInjectionPoints, num);
    Trace& trace = getTrace();
    if (tracing(trace)) {
        trace << prefix << p.name << ' ' << p.description << " with StatusCode " << code << std::endl;
    }
}

void ErrorInjection::listAPIInjectionPoints(const char* module, std::ostream& os) const
{
    list(kApi, apiInjectionPoints, module, os);
}

void ErrorInjection::listIOInjectionPoints(const char* module, std::ostream& os) const
{
    list(kIo, ioInjectionPoints, module, os);
}

void ErrorInjection::list(const Kind& kind, const Points& points, const char* module, std::ostream& os) const
{
    FormatSaver format(os);
    os << std::dec << module << kind.heading << '\n' << kRule << '\n';
    std::lock_guard<std::mutex> hold(mLock);
    for (size_t num = 0; num < points.size(); ++num) {
        const InjectionDetails& p = *points[num];
        os << num << ' ' << p.name << ' ' << p.description;
        if (p.enabled.load(std::memory_order_relaxed)) {
            os << " enabled; fires " << modeWord(p.mode) << p.count << "; "
               << "for " << p.firingsLeft << " firings.";
            if (kind.hasExtraInfo && p.extraInfo != kNoExtraInfo) {
                os << " Extra info: " << p.extraInfo;
            }
        }
        os << '\n';
        if (kind.blankLineAfterPoint) {
            os << '\n';
        }
    }
    os << kRule << '\n' << '\n';
}

StatusCode ErrorInjection::enableAPIInjectionPoint(const char* module, int argc, char** argv, std::ostream& os)
{
    return interpret(kApi, apiInjectionPoints, module, argc, argv, os);
}

StatusCode ErrorInjection::enableIOInjectionPoint(const char* module, int argc, char** argv, std::ostream& os)
{
    return interpret(kIo, ioInjectionPoints, module, argc, argv, os);
}

StatusCode ErrorInjection::interpret(const Kind& kind, Points& points, const char* module, int argc, char** argv,
                                     std::ostream& os)
{
    if (argc < 1) {
        os << kind.invalidCommand << module << std::endl;
        return StatusCode::InternalError;
    }
    if (strcmp(argv[0], "list") == 0) {
        list(kind, points, module, os);
        return StatusCode::Success;
    }
    if (strcmp(argv[0], "enable") == 0) {
        return enable(kind, points, module, argc, argv, os);
    }
    if (strcmp(argv[0], "disable") == 0) {
        return disable(kind, points, module, argc, argv, os);
    }
    os << kind.invalidSubCommand << std::endl;
    return StatusCode::Success;
}

StatusCode ErrorInjection::enable(const Kind& kind, Points& points, const char* module, int argc, char** argv,
                                  std::ostream& os)
{
    if (argc < 2) {
        os << kind.invalidEnable << module << std::endl;
        os << kind.syntax << module << " enable [[each | after | until] <count>" << std::endl;
        return StatusCode::InternalError;
    }
    const char* name = argv[1];
    InjectionDetails* found = nullptr;
    for (const std::unique_ptr<InjectionDetails>& p : points) {
        if (p->name == name) {
            found = p.get();
            break;
        }
    }
    if (found == nullptr) {
        os << "Error, " << module << kind.pointWord << name << " not found!" << std::endl;
        return StatusCode::InternalError;
    }
    std::lock_guard<std::mutex> hold(mLock);
    InjectionDetails& p = *found;
    p.mode = kEach;
    p.count = 1;
    p.firingsLeft = kUnlimitedFirings;
    if (kind.hasExtraInfo) {
        p.extraInfo = kNoExtraInfo;
    }
    if (argc > 2) {
        const char* control = argv[2];
        UINT32 count = argc > 3 ? parseCount(argv[3]) : 1;
        if (strcmp(control, "each") == 0) {
            p.mode = kEach;
        } else if (strcmp(control, "after") == 0) {
            p.mode = kAfter;
        } else if (strcmp(control, "until") == 0) {
            p.mode = kUntil;
        } else {
            os << kind.unknownControl << std::endl;
            disarm(p);
            return StatusCode::InternalError;
        }
        p.count = count;
    }
    if (kind.hasExtraInfo && argc > 4) {
        p.extraInfo = parseNumber(argv[4]);
    }
    // Armed only once the rule is complete, for the checks that look without the lock.
    p.enabled.store(true, std::memory_order_relaxed);
    os << "Enabling " << module << kind.pointWord << name << "!" << std::endl;
    return StatusCode::Success;
}

StatusCode ErrorInjection::disable(const Kind& kind, Points& points, const char* module, int argc, char** argv,
                                   std::ostream& os)
{
    if (argc < 2) {
        os << kind.invalidDisable << module << std::endl;
        os << kind.syntax << module << " disable [[each | after | until] <count>" << std::endl;
        return StatusCode::InternalError;
    }
    const char* name = argv[1];
    std::lock_guard<std::mutex> hold(mLock);
    for (const std::unique_ptr<InjectionDetails>& p : points) {
        if (p->name != name) {
            continue;
        }
        if (argc == 2) {
            disarm(*p);
            os << "Disabling " << module << " injection point " << name << "!" << std::endl;
            continue;
        }
        UINT32 firings = argc > 3 ? parseCount(argv[3]) : 1;
        p->firingsLeft = firings;
        os << "Disabling " << module << "injection point " << name << " after " << firings << " firings!" << std::endl;
    }
    return StatusCode::Success;
}

ErrorInjectionModule::ErrorInjectionModule(const char* word, Interpreter api, Interpreter io)
    : mWord(word), mApi(api), mIo(io)
{
    WordRegistry<ErrorInjectionModule>::Add(this);
}

ErrorInjectionModule::~ErrorInjectionModule() { WordRegistry<ErrorInjectionModule>::Remove(this); }

const ErrorInjectionModule* ErrorInjectionModule::Find(const char* word)
{
    return WordRegistry<ErrorInjectionModule>::Find(word);
}

namespace {

// The order in which the commands' "list" names the modules; "zt" is
// reached but not named.
constexpr const char* kListedModules[] = {"rm", "zm", "dpm", "dis", "dm", "cm", "clt", "catm"};

struct InjectionCommand {
    const char* name;
    // The interpreter a module registered for this command.
    ErrorInjectionModule::Interpreter (ErrorInjectionModule::*interpreter)() const;
    const char* invalidCommand;
    const char* invalidParameters;
};

const InjectionCommand kApiCommand{"apiError", &ErrorInjectionModule::Api, kApi.invalidSubCommand,
                                   "apiErrorInjectCommand called with invalid parameters ..."};
const InjectionCommand kIoCommand{"ioError", &ErrorInjectionModule::Io, kIo.invalidSubCommand,
                                  "ioErrorInjectCommand called with invalid parameters ..."};

// Null when no module of the word is registered for the command.
ErrorInjectionModule::Interpreter interpreterOf(const InjectionCommand& command, const char* word)
{
    const ErrorInjectionModule* module = ErrorInjectionModule::Find(word);
    return module != nullptr ? (module->*command.interpreter)() : nullptr;
}

void listModules(const InjectionCommand& command, std::ostream& out)
{
    out << command.name << " injection modules are:";
    for (const char* word : kListedModules) {
        if (interpreterOf(command, word) != nullptr) {
            out << ' ' << word;
        }
    }
    out << std::endl;
}

// The interpreter's own result is only for its messages: every answer but
// the invalid-parameters one counts as handled.
int runInjectionCommand(const InjectionCommand& command, int argc, char** argv, std::ostream& out)
{
    if (argc < 2) {
        out << command.invalidCommand << std::endl;
        return 0;
    }
    if (argc == 2) {
        if (strcmp(argv[1], "list") == 0) {
            listModules(command, out);
            return 0;
        }
        out << command.invalidParameters << std::endl;
        return -1;
    }
    const ErrorInjectionModule::Interpreter interpret = interpreterOf(command, argv[1]);
    if (interpret == nullptr) {
        out << "Error: Unknown manager: " << argv[1] << std::endl;
        return 0;
    }
    (void)interpret(argv[1], argc - 2, argv + 2, out); // answered on `out`
    return 0;
}

int apiErrorInjectCommand(int argc, char** argv, std::ostream& out)
{
    return runInjectionCommand(kApiCommand, argc, argv, out);
}

int ioErrorInjectCommand(int argc, char** argv, std::ostream& out)
{
    return runInjectionCommand(kIoCommand, argc, argv, out);
}

} // namespace

ConsoleCommand apiErrorInject("apiError", "Command to inject API errors", apiErrorInjectCommand, "", false);
ConsoleCommand ioErrorInject("ioError", "Command to inject IO errors", ioErrorInjectCommand, "", false);
