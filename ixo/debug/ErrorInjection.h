// A module's table of named error-injection points, armed from the console
// ("apiError", "ioError") to make chosen operations fail on purpose. Every
// manager owns one, as do the zone table and each pack identity record; a
// module declares its points in its constructor and checks them where the
// guarded operations run. An API point makes an operation return a chosen
// status (or skip one step); an I/O point marks the operation's tracker so
// that the disk layer fails the write. Points are dormant until armed.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "ixo/foundation/StatusCode.h"
#include "platform/vx/vxTypes.h"

class IOTracker;
class Trace;

class ErrorInjection {
public:
    // The counting rules, as stored in `mode`.
    enum Mode : UINT32 { kEach = 0, kAfter = 1, kUntil = 2 };
    static constexpr UINT32 kUnlimitedFirings = 0xFFFFFFFF;
    static constexpr UINT32 kNoExtraInfo = 0xFFFFFFFF;

    // The prefixes of the line a check site writes when its API point fired:
    // the operation returns at once, skips the guarded step, carries on with
    // the status as its own, or (EQ) acts only for the object in `extraInfo`.
    static constexpr const char* kApiErrorPrefix = "Injecting API Error: ";
    static constexpr const char* kApiSkipCodePrefix = "Injecting API Error (SKIP CODE): ";
    static constexpr const char* kApiInlinePrefix = "Injecting API Error (INLINE): ";
    static constexpr const char* kApiEqPrefix = "Injecting API Error (EQ): ";

    struct InjectionDetails {
        InjectionDetails(const char* pointName, const char* pointDescription)
            : name(pointName), description(pointDescription)
        {
        }

        const std::string name;
        const std::string description;
        // Read without the table's lock so that dormant checks cost nothing;
        // everything else is read and changed under it.
        std::atomic<bool> enabled{false};
        UINT32 mode = kEach;
        UINT32 count = 1;
        UINT32 calls = 0;
        UINT32 firingsLeft = 1;
        UINT32 extraInfo = kNoExtraInfo;
    };

    ErrorInjection() = default;
    ~ErrorInjection();
    ErrorInjection(const ErrorInjection&) = delete;
    ErrorInjection& operator=(const ErrorInjection&) = delete;

    // `num` must be the next free number of its kind; names are unique per kind.
    void declareAPIInjectionPoint(const char* name, UINT32 num, const char* description);
    void declareIOInjectionPoint(const char* name, UINT32 num, const char* description);
    // Points declared in the order given, numbered on from the last declared.
    struct PointText {
        const char* name;
        const char* description;
    };
    void declareAPIInjectionPoints(std::span<const PointText> points);
    void declareIOInjectionPoints(std::span<const PointText> points);

    // Success while the point is dormant, else `code`; `injected` alone says
    // whether the point fired.
    StatusCode apiErrorInject(UINT32 num, StatusCode code, bool& injected);
    // Marks the tracker with the injected-error flag when the point fires.
    void ioErrorInject(UINT32 num, IOTracker& iot);
    void apiErrorName(UINT32 num, std::string& name, std::string& description) const;
    // The qualifying value an EQ check site compares with its own.
    UINT32 apiExtraInfo(UINT32 num) const;
    static Trace& getTrace();
    // The line of a check site whose API point fired, with one of the prefixes above.
    void traceAPIInjection(const char* prefix, UINT32 num, StatusCode code) const;

    void listAPIInjectionPoints(const char* module, std::ostream& os) const;
    void listIOInjectionPoints(const char* module, std::ostream& os) const;
    // The console's sub-commands for one module: word 0 is "list",
    // "enable" or "disable"; `module` is used only in messages.
    StatusCode enableAPIInjectionPoint(const char* module, int argc, char** argv, std::ostream& os);
    StatusCode enableIOInjectionPoint(const char* module, int argc, char** argv, std::ostream& os);

    // What differs between the API and the I/O points' handling.
    struct Kind;

private:
    using Points = std::vector<std::unique_ptr<InjectionDetails>>;

    void declare(const Kind& kind, Points& points, const char* name, UINT32 num, const char* description);
    InjectionDetails& point(const Kind& kind, const Points& points, UINT32 num) const;
    void list(const Kind& kind, const Points& points, const char* module, std::ostream& os) const;
    StatusCode interpret(const Kind& kind, Points& points, const char* module, int argc, char** argv, std::ostream& os);
    StatusCode enable(const Kind& kind, Points& points, const char* module, int argc, char** argv, std::ostream& os);
    StatusCode disable(const Kind& kind, Points& points, const char* module, int argc, char** argv, std::ostream& os);

    Points apiInjectionPoints;
    Points ioInjectionPoints;
    // Keeps each point's counting consistent between checks and commands.
    mutable std::mutex mLock;
};

// A module that the console's "apiError" and "ioError" commands reach under
// its word ("rm", "zt", ...), registered at file scope by the module's
// owner; the commands keep their own order of the words. An interpreter
// takes the module word and the words after it (the sub-command first).
class ErrorInjectionModule {
public:
    using Interpreter = StatusCode (*)(const char* module, int argc, char** argv, std::ostream& os);

    // `io` null: "ioError" does not know the module. `word` is kept, not copied.
    ErrorInjectionModule(const char* word, Interpreter api, Interpreter io);
    ~ErrorInjectionModule();
    ErrorInjectionModule(const ErrorInjectionModule&) = delete;
    ErrorInjectionModule& operator=(const ErrorInjectionModule&) = delete;

    // Null when no module of that word is registered.
    static const ErrorInjectionModule* Find(const char* word);

    const char* Word() const { return mWord; }
    Interpreter Api() const { return mApi; }
    Interpreter Io() const { return mIo; }

private:
    const char* mWord;
    Interpreter mApi;
    Interpreter mIo;
};

// The interpreters of the table that `owner()` holds (a pointer to any
// object with GetErrorInjection), for a module's registration.
template <auto owner>
StatusCode apiInterpreter(const char* module, int argc, char** argv, std::ostream& os)
{
    return owner()->GetErrorInjection().enableAPIInjectionPoint(module, argc, argv, os);
}

template <auto owner>
StatusCode ioInterpreter(const char* module, int argc, char** argv, std::ostream& os)
{
    return owner()->GetErrorInjection().enableIOInjectionPoint(module, argc, argv, os);
}
