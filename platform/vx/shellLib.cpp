/*
 * Turns a line of text into a call of a registered function. executeLine cuts off the name, copies
 * the command out of the registry, lets buildArguments convert the rest by the command's argument
 * letters, and calls the function with ten words. The console and the board's lines reach it
 * through consoleLineRun, which also prints the value; shellExecute calls it directly. One
 * registry under one mutex holds topics, commands, board names and end-of-input hooks. That mutex
 * is not held while a command or hook runs, so either may use the registry itself.
 */
#include "platform/vx/shellLib.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "platform/vx/ReadyTasks.h"
#include "platform/vx/Trimmed.h"
#include "platform/vx/consoleLib.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/taskLib.h"

namespace vx {
namespace {

struct Command {
    std::string name;
    std::string topic;
    FUNCPTR func = nullptr;
    std::string opt;
    std::string shortDesc;
    std::string fullDesc;
    std::string synopsis;
};

// The mutex guards every other member. The maps are sorted, so help lists topics and commands by
// name and not in the order they were added.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::string> topics; // name -> description
    std::map<std::string, Command> commands;
    std::set<std::string> boardCommands;
    std::vector<ShellInputEndHook> inputEndHooks;
};

// Enough for any of the board's lines.
constexpr size_t kBoardLineMost = 256;

int helpCommand(const char* subject) { return shellHelpPrint(stdout, subject); }

// Takes no lock: it works on a registry that no other thread can reach yet. It writes the maps
// directly, since shellCmdAdd would call registry() again while that is still being initialised.
void addBuiltins(Registry& r)
{
    r.topics["shell"] = "Commands of the kernel shell.";
    Command help;
    help.name = "help";
    help.topic = "shell";
    help.func = reinterpret_cast<FUNCPTR>(helpCommand);
    help.opt = ":";
    help.shortDesc = "Lists the commands, or describes a command or topic";
    help.fullDesc = "With no argument, lists every topic and its commands; with the name of a command or a topic, "
                    "describes it.";
    help.synopsis = "%s [command | topic]";
    r.commands[help.name] = help;
}

// Created on first use, so static initialisers elsewhere can register commands whatever order they
// run in. It is never deleted, so threads still running during exit can go on using it.
Registry& registry()
{
    static Registry* r = [] {
        auto* created = new Registry;
        addBuiltins(*created);
        return created;
    }();
    return *r;
}

std::string text(const char* s) { return s != nullptr ? s : ""; }

bool restOfLine(const std::string& opt) { return opt == ":"; }

// Accepts ":" alone, or up to SHELL_MAX_ARGS letters of 'i' and 's': "si" and "" pass, "i:" does
// not. The length limit is what keeps buildArguments inside the args array.
bool validOpt(const std::string& opt)
{
    if (restOfLine(opt)) {
        return true;
    }
    return opt.size() <= SHELL_MAX_ARGS && opt.find_first_not_of("is") == std::string::npos;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

const char* skipBlanks(const char* p)
{
    while (*p != '\0' && isBlank(*p)) {
        ++p;
    }
    return p;
}

// The quoted flag tells an empty string "" from a missing argument, and keeps a quoted "5" from
// being taken as an integer.
struct Token {
    std::string text;
    bool quoted = false;
};

// Why a line could not be run; printed after the command's name.
struct LineError {
    int error;
    std::string message;
};

// Expects p on the opening quote and leaves it just after the closing one. After an error p stays
// where the reading stopped, and the token may be partly filled.
std::optional<LineError> readQuoted(const char*& p, Token& token)
{
    token.quoted = true;
    for (++p; *p != '"'; ++p) {
        if (*p == '\0') {
            return LineError{S_shellLib_SYNTAX, "unterminated string"};
        }
        if (*p != '\\') {
            token.text += *p;
            continue;
        }
        ++p;
        switch (*p) {
        case 'n':
            token.text += '\n';
            break;
        case 't':
            token.text += '\t';
            break;
        case '"':
        case '\\':
            token.text += *p;
            break;
        // Also reached when a backslash is the last character: *p is then the terminator, and
        // returning here keeps the loop from stepping past the end of the text.
        default:
            return LineError{S_shellLib_SYNTAX, "unknown escape in string"};
        }
    }
    ++p;
    return std::nullopt;
}

// Arguments separated by blanks, or by one comma with blanks around it.
std::optional<LineError> tokenize(const char* p, std::vector<Token>& tokens)
{
    for (p = skipBlanks(p); *p != '\0';) {
        Token token;
        if (*p == '"') {
            if (auto error = readQuoted(p, token)) {
                return error;
            }
        } else {
            while (*p != '\0' && *p != ',' && !isBlank(*p)) {
                token.text += *p++;
            }
        }
        // An empty bare token means that the reading stopped at once on a comma, as in ", a" or at
        // the second comma of "a,,b". An empty quoted string is a valid argument.
        if (!token.quoted && token.text.empty()) {
            return LineError{S_shellLib_SYNTAX, "missing argument before ','"};
        }
        // Only a quoted string can end next to another character, as in "a"b; a bare word runs on
        // to a blank, a comma or the end.
        if (*p != '\0' && *p != ',' && !isBlank(*p)) {
            return LineError{S_shellLib_SYNTAX, "no separator after a string"};
        }
        tokens.push_back(std::move(token));
        p = skipBlanks(p);
        // At most one comma is taken per argument, with the blanks on both sides. So "tX , -2"
        // gives "tX" and "-2", while "tX," fails because nothing follows.
        if (*p == ',') {
            p = skipBlanks(p + 1);
            if (*p == '\0') {
                return LineError{S_shellLib_SYNTAX, "missing argument after ','"};
            }
        }
    }
    return std::nullopt;
}

// Decimal or 0x-hexadecimal, optionally signed, that fits a 32-bit word.
bool parseInteger(const std::string& s, _Vx_usr_arg_t* value)
{
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) {
        negative = s[i++] == '-';
    }
    int base = 10;
    if (s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0) {
        base = 16;
        i += 2;
    }
    // strtoull would itself skip blanks and accept a sign. Asking for a digit here refuses "--5",
    // a lone "-" and a bare "0x".
    if (i == s.size() || !isxdigit(static_cast<unsigned char>(s[i]))) {
        return false;
    }
    char* end = nullptr;
    // strtoull reports overflow through errno and does not clear it on success, so an old ERANGE
    // would make a good number fail.
    errno = 0;
    unsigned long long magnitude = strtoull(s.c_str() + i, &end, base);
    if (*end != '\0' || errno == ERANGE) {
        return false;
    }
    // A plain number may use all 32 bits, a negative one goes down to -0x80000000. So 0xFFFFFFFF
    // and -1 are both accepted and give the same word.
    if (negative ? magnitude > 0x80000000ull : magnitude > 0xFFFFFFFFull) {
        return false;
    }
    // Negation is done in 32-bit unsigned arithmetic, where it wraps without undefined behaviour:
    // "-2" has the magnitude 2, and 0u - 2 is 0xFFFFFFFE.
    auto word = static_cast<UINT32>(magnitude);
    *value = static_cast<_Vx_usr_arg_t>(negative ? 0u - word : word);
    return true;
}

// Must outlive the command's call, because string arguments are addresses inside the strings
// member. The args start at zero, which is the value of an integer left out of the line.
struct Call {
    _Vx_usr_arg_t args[SHELL_MAX_ARGS] = {};
    std::vector<std::string> strings; // what the string arguments point into
};

std::optional<LineError> buildArguments(const Command& cmd, const char* rest, Call& call)
{
    // Keeps push_back from moving the strings once args holds their addresses; a short string
    // keeps its characters inside the object, so a move would leave the address dangling. validOpt
    // limits a command to this many strings.
    call.strings.reserve(SHELL_MAX_ARGS);
    // The rest is not split, so quotes, commas and backslashes reach the command as typed.
    if (restOfLine(cmd.opt)) {
        call.strings.push_back(trimmed(rest));
        call.args[0] = reinterpret_cast<_Vx_usr_arg_t>(call.strings.back().data());
        return std::nullopt;
    }
    std::vector<Token> tokens;
    if (auto error = tokenize(rest, tokens)) {
        return error;
    }
    if (tokens.size() > cmd.opt.size()) {
        return LineError{S_shellLib_TOO_MANY_ARGS,
                         "too many arguments (at most " + std::to_string(cmd.opt.size()) + ")"};
    }
    // Walks the declared arguments and not the tokens, so that missing ones get their default.
    // With "iis" and the line "5", the command receives 5, 0 and "".
    for (size_t i = 0; i < cmd.opt.size(); ++i) {
        const Token* token = i < tokens.size() ? &tokens[i] : nullptr;
        if (cmd.opt[i] == 's') {
            call.strings.push_back(token != nullptr ? token->text : "");
            call.args[i] = reinterpret_cast<_Vx_usr_arg_t>(call.strings.back().data());
            continue;
        }
        // A missing integer leaves the zero in place; a quoted token is refused even when its text
        // is a number.
        if (token != nullptr && (token->quoted || !parseInteger(token->text, &call.args[i]))) {
            return LineError{S_shellLib_BAD_ARGUMENT, "argument " + std::to_string(i + 1) +
                                                          ": expected an integer, got \"" + token->text + "\""};
        }
    }
    return std::nullopt;
}

// Returns a copy so that the lock is gone before the command runs. The help command locks the
// registry again, which would deadlock if the lock were still held.
std::optional<Command> findCommand(const std::string& name)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.commands.find(name);
    if (it == r.commands.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Runs one line; false when no command ran (blank line or error).
bool executeLine(const char* line, int* result)
{
    *result = 0;
    if (line == nullptr) {
        *result = errorWith(S_shellLib_SYNTAX);
        return false;
    }
    const char* p = skipBlanks(line);
    if (*p == '\0') {
        return false;
    }
    const char* nameEnd = p;
    // Only a blank ends the name. A comma directly after it becomes part of the name, and the
    // lookup then fails.
    while (*nameEnd != '\0' && !isBlank(*nameEnd)) {
        ++nameEnd;
    }
    std::string name(p, nameEnd);
    std::optional<Command> cmd = findCommand(name);
    if (!cmd) {
        printf("%s: command not found\n", name.c_str());
        *result = errorWith(S_shellLib_UNKNOWN_COMMAND);
        return false;
    }
    Call call;
    if (auto error = buildArguments(*cmd, nameEnd, call)) {
        printf("%s: %s\n", name.c_str(), error->message.c_str());
        *result = errorWith(error->error);
        return false;
    }
    // All ten words are passed whatever the command declared; those it did not declare are 0.
    const _Vx_usr_arg_t* a = call.args;
    // A command that throws ends itself, not the shell and the system with it.
    try {
        *result = cmd->func(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9]);
    } catch (const std::exception& e) {
        printf("%s: ended by an exception: %s\n", name.c_str(), e.what());
        *result = errorWith(S_shellLib_COMMAND_THREW);
        return false;
    }
    return true;
}

// The synopsis with each "%s" replaced by the name; nothing else in it is a
// format directive.
std::string synopsisOf(const Command& cmd)
{
    if (cmd.synopsis.empty()) {
        return cmd.name;
    }
    std::string out;
    for (size_t i = 0; i < cmd.synopsis.size(); ++i) {
        // Looks at two characters at a time and skips the second after a match: for help, "%s
        // [command | topic]" becomes "help [command | topic]". The text is never used as a printf
        // format, so a stray '%' is harmless.
        if (cmd.synopsis.compare(i, 2, "%s") == 0) {
            out += cmd.name;
            ++i;
        } else {
            out += cmd.synopsis[i];
        }
    }
    return out;
}

// The caller must hold the registry's lock, since this walks the commands map.
void printTopic(FILE* out, const Registry& r, const std::string& topic, const std::string& description)
{
    fprintf(out, "%-16s %s\n", topic.c_str(), description.c_str());
    for (const auto& [name, cmd] : r.commands) {
        if (cmd.topic == topic) {
            fprintf(out, "    %-20s %s\n", name.c_str(), cmd.shortDesc.c_str());
        }
    }
}

void printCommand(FILE* out, const Command& cmd)
{
    fprintf(out, "%s\n\n    %s\n", synopsisOf(cmd).c_str(),
            (cmd.fullDesc.empty() ? cmd.shortDesc : cmd.fullDesc).c_str());
}

// One line without its newline; false at the end of input with nothing read.
bool readLine(int fd, std::string& line)
{
    line.clear();
    for (;;) {
        char c = 0;
        ssize_t n = 0;
        {
            detail::BlockedWait blocked; // typing is slow: the shell waits for it
            n = ::read(fd, &c, 1);
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A last line without a newline still counts as a line; the call after it returns
            // false. A read error is treated like the end of input.
            return !line.empty();
        }
        if (c == '\n') {
            return true;
        }
        line += c;
    }
}

// A line as the console runs it: with its value printed.
void consoleLineRun(const std::string& line)
{
    // The value is printed only if a command ran, so blank lines and errors show no "value ="
    // text.
    int result = 0;
    if (executeLine(line.c_str(), &result)) {
        printf("value = %d = 0x%x\n", result, static_cast<unsigned>(result));
    }
    fflush(stdout);
}

// Cuts off the first word just as executeLine does, so both see the same name. A blank line gives
// an empty name, which shellBoardCommandAdd refuses to store, so it counts as a line for the
// shell.
bool isBoardLine(const std::string& line)
{
    const char* p = skipBlanks(line.c_str());
    const char* end = p;
    while (*end != '\0' && !isBlank(*end)) {
        ++end;
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.boardCommands.count(std::string(p, end)) != 0;
}

int consoleEntry(...)
{
    shellConsole(STDIN_FILENO);
    shellInputEnd();
    return 0;
}

} // namespace

STATUS shellCmdTopicAdd(const char* topic, const char* description)
{
    if (topic == nullptr || topic[0] == '\0') {
        return errorWith(S_shellLib_BAD_DESCRIPTION);
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // emplace leaves an existing topic untouched, so the comparison is against the first
    // description. A null description counts as "".
    auto [it, added] = r.topics.emplace(topic, text(description));
    if (!added && it->second != text(description)) {
        return errorWith(S_shellLib_NAME_CLASH);
    }
    return OK;
}

STATUS shellCmdAdd(const char* topic, const SHELL_CMD* cmd)
{
    // A name holding a blank, a comma or a quote is refused; with a blank in it, executeLine could
    // never match it.
    if (cmd == nullptr || cmd->name == nullptr || cmd->name[0] == '\0' || strpbrk(cmd->name, " \t,\"") != nullptr ||
        cmd->func == nullptr || !validOpt(text(cmd->opt))) {
        return errorWith(S_shellLib_BAD_DESCRIPTION);
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (topic == nullptr || r.topics.count(topic) == 0) {
        return errorWith(S_shellLib_UNKNOWN_TOPIC);
    }
    Command c{cmd->name,          topic, cmd->func, text(cmd->opt), text(cmd->shortDesc), text(cmd->fullDesc),
              text(cmd->synopsis)};
    // The first registration stays. Adding the same name, function and argument letters with other
    // help texts or another topic returns OK but changes nothing.
    auto [it, added] = r.commands.emplace(c.name, c);
    if (!added && (it->second.func != c.func || it->second.opt != c.opt)) {
        return errorWith(S_shellLib_NAME_CLASH);
    }
    return OK;
}

int shellExecute(const char* line)
{
    int result = 0;
    executeLine(line, &result);
    return result;
}

STATUS shellHelpPrint(FILE* out, const char* subject)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (subject == nullptr || subject[0] == '\0') {
        for (const auto& [topic, description] : r.topics) {
            printTopic(out, r, topic, description);
        }
        return OK;
    }
    // Commands and topics are looked up separately, so a name that is both gets both descriptions,
    // the command's first.
    auto cmd = r.commands.find(subject);
    auto topic = r.topics.find(subject);
    if (cmd == r.commands.end() && topic == r.topics.end()) {
        fprintf(out, "help: no command or topic \"%s\"\n", subject);
        return errorWith(S_shellLib_UNKNOWN_COMMAND);
    }
    if (cmd != r.commands.end()) {
        printCommand(out, cmd->second);
    }
    if (topic != r.topics.end()) {
        printTopic(out, r, topic->first, topic->second);
    }
    return OK;
}

STATUS shellBoardCommandAdd(const char* name)
{
    if (name == nullptr || name[0] == '\0') {
        return errorWith(S_shellLib_BAD_DESCRIPTION);
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.boardCommands.insert(name);
    return OK;
}

// Peeks at the input, and removes a line only after it has proved to be complete and the board's.
// The loop then looks again, so consecutive board lines run in one call.
ConsoleHead shellBoardLinesRun(int fd)
{
    for (;;) {
        char head[kBoardLineMost];
        // recv works on sockets only. On a terminal, pipe or file it fails with an error other
        // than EAGAIN, which is reported as Unseen.
        ssize_t n = recv(fd, head, sizeof(head), MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK ? ConsoleHead::Empty : ConsoleHead::Unseen;
        }
        if (n == 0) {
            return ConsoleHead::Ended;
        }
        const char* end = static_cast<const char*>(memchr(head, '\n', size_t(n)));
        // Without a newline, a full buffer of 256 bytes is taken for a shell line, as no board
        // line is that long; fewer bytes may still grow into a complete line.
        if (end == nullptr) {
            return size_t(n) == sizeof(head) ? ConsoleHead::ShellLine : ConsoleHead::Partial;
        }
        std::string line(head, size_t(end - head));
        if (!isBoardLine(line)) {
            return ConsoleHead::ShellLine;
        }
        // Removes exactly the line and its newline, so whatever follows stays for the next reader.
        // A different count means that the input changed since the peek, and the line is not run.
        if (recv(fd, head, line.size() + 1, MSG_DONTWAIT) != ssize_t(line.size() + 1)) {
            return ConsoleHead::Unseen;
        }
        // The line has left the input by now, so a command that leads back into this function does
        // not run it a second time.
        consoleLineRun(line);
    }
}

void shellConsole(int fd)
{
    // The prompt is shown only on a terminal, which keeps it out of the output when commands are
    // piped in.
    bool prompt = isatty(fd) == 1;
    std::string line;
    for (;;) {
        if (prompt) {
            fputs("-> ", stdout);
            fflush(stdout);
        }
        if (!readLine(fd, line)) {
            break;
        }
        consoleLineRun(line);
    }
}

STATUS shellInputEndHookAdd(ShellInputEndHook hook)
{
    if (hook == nullptr) {
        return errorWith(S_shellLib_BAD_DESCRIPTION);
    }
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (std::find(r.inputEndHooks.begin(), r.inputEndHooks.end(), hook) == r.inputEndHooks.end()) {
        r.inputEndHooks.push_back(hook);
    }
    return OK;
}

void shellInputEnd()
{
    // Hooks run from a copy, outside the lock, as they may wait for work that needs the registry.
    // One added while they run is not called this time.
    std::vector<ShellInputEndHook> hooks;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        hooks = r.inputEndHooks;
    }
    for (ShellInputEndHook hook : hooks) {
        hook();
    }
    // Comes after the hooks, so that text printed by the work they waited for is passed on before
    // the power button.
    consoleFlush();
    consolePowerButtonPress();
}

TASK_ID shellConsoleStart() { return taskSpawn("tShell0", 1, VX_FP_TASK, 256 * 1024, consoleEntry); }

} // namespace vx
