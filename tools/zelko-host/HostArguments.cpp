#include "tools/zelko-host/HostArguments.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zelko::hosttool {
namespace {

// The bulk-only transport carries a LUN in four bits.
constexpr UINT64 kMostLun = 15;

struct Verb {
    const char* name;
    HostVerb verb;
    size_t operands; // LUN, START, BLOCKS in that order
    bool seed;       // --seed required
    bool out;        // --out allowed
};

constexpr Verb kVerbs[] = {
    {"list", HostVerb::List, 0, false, false},         {"inquiry", HostVerb::Inquiry, 1, false, false},
    {"capacity", HostVerb::Capacity, 1, false, false}, {"write", HostVerb::Write, 3, true, false},
    {"read", HostVerb::Read, 3, false, true},          {"verify", HostVerb::Verify, 3, true, false},
};

bool number(const std::string& text, UINT64 most, UINT64* value)
{
    if (text.empty() || text[0] == '-' || text[0] == '+') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed > most) {
        return false;
    }
    *value = parsed;
    return true;
}

bool fail(std::string* error, const std::string& text)
{
    *error = text;
    return false;
}

struct Parsed {
    std::vector<std::string> words;
    bool seed = false;
    bool out = false;
};

// Takes the options into `arguments`, the rest into `parsed`.
bool takeOptions(int argc, const char* const* argv, HostArguments* arguments, Parsed* parsed, std::string* error)
{
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word.rfind("--", 0) != 0) {
            parsed->words.push_back(word);
            continue;
        }
        if (i + 1 >= argc) {
            return fail(error, word + " needs a value");
        }
        const std::string value = argv[++i];
        UINT64 n = 0;
        if (word == "--state") {
            arguments->state = value;
        } else if (word == "--speed" && (value == "ss" || value == "hs")) {
            arguments->speed = value == "ss" ? host::UsbSpeed::Super : host::UsbSpeed::High;
        } else if (word == "--speed") {
            return fail(error, "--speed is ss or hs, not " + value);
        } else if (word == "--wait" && number(value, UINT32(-1), &n)) {
            arguments->waitSeconds = UINT32(n);
        } else if (word == "--seed" && number(value, UINT32(-1), &n)) {
            arguments->seed = UINT32(n);
            parsed->seed = true;
        } else if (word == "--out") {
            arguments->out = value;
            parsed->out = true;
        } else {
            return fail(error, "bad option " + word + " " + value);
        }
    }
    return true;
}

bool takeOperands(const Verb& verb, const Parsed& parsed, HostArguments* arguments, std::string* error)
{
    if (parsed.words.size() != verb.operands + 1) {
        return fail(error, std::string(verb.name) + " takes " + std::to_string(verb.operands) + " operand(s)");
    }
    UINT64 lun = 0;
    if (verb.operands >= 1 && !number(parsed.words[1], kMostLun, &lun)) {
        return fail(error, "bad LUN " + parsed.words[1]);
    }
    arguments->lun = UINT8(lun);
    if (verb.operands == 3) {
        if (!number(parsed.words[2], UINT64(-1), &arguments->start)) {
            return fail(error, "bad START " + parsed.words[2]);
        }
        if (!number(parsed.words[3], UINT64(-1) - arguments->start, &arguments->blocks) || arguments->blocks == 0) {
            return fail(error, "bad BLOCKS " + parsed.words[3]);
        }
    }
    if (verb.seed != parsed.seed) {
        return fail(error, std::string(verb.name) + (verb.seed ? " needs --seed" : " takes no --seed"));
    }
    if (!verb.out && parsed.out) {
        return fail(error, std::string(verb.name) + " takes no --out");
    }
    return true;
}

} // namespace

bool parseHostArguments(int argc, const char* const* argv, HostArguments* arguments, std::string* error)
{
    *arguments = {};
    Parsed parsed;
    if (!takeOptions(argc, argv, arguments, &parsed, error)) {
        return false;
    }
    if (parsed.words.empty()) {
        return fail(error, "no command");
    }
    for (const Verb& verb : kVerbs) {
        if (parsed.words[0] == verb.name) {
            arguments->verb = verb.verb;
            return takeOperands(verb, parsed, arguments, error);
        }
    }
    return fail(error, "unknown command " + parsed.words[0]);
}

std::string hostUsage(const char* program)
{
    return std::string("usage: ") + program +
           " [--state DIR] [--speed ss|hs] [--wait SECONDS] COMMAND\n"
           "The host computer on the USB cable of the unit whose state folder is DIR (default " +
           kDefaultState +
           "):\n"
           "  list                                 speed, ids, strings and the maximum LUN\n"
           "  inquiry LUN                          the LUN's identity\n"
           "  capacity LUN                         the LUN's size\n"
           "  write LUN START BLOCKS --seed S      writes the seeded pattern\n"
           "  read LUN START BLOCKS [--out FILE]   reads the blocks (into FILE)\n"
           "  verify LUN START BLOCKS --seed S     checks the blocks hold the seeded pattern\n"
           "--speed hs limits the port to high speed; --wait waits that long for a unit still booting.\n"
           "Exit status 0 when every command passed and every block matched, 1 otherwise, 2 for a bad command line.\n";
}

} // namespace zelko::hosttool
