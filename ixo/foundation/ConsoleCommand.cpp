#include "ixo/foundation/ConsoleCommand.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/DbgStream.h"
#include "ixo/foundation/LowerCase.h"

namespace {

using Registry = std::vector<ConsoleCommand*>;

// Created by the first registration or lookup and never freed, so the static
// initialisers of every file may register in any order. It changes only while
// the static initialisers and the exit handlers run, on one thread; the
// request threads only read it, so it needs no lock.
Registry& registry()
{
    static Registry* commands = new Registry;
    return *commands;
}

// Commands whose runs are not worth an event-log line.
bool exemptFromEventLog(std::string_view word)
{
    static constexpr std::string_view exempt[] = {"event", "help", "lockeddiags", "disklog"};
    return std::any_of(std::begin(exempt), std::end(exempt),
                       [word](std::string_view prefix) { return word.starts_with(prefix); });
}

void postExecution(int argc, char** argv)
{
    if (exemptFromEventLog(argv[0])) {
        return;
    }
    if (baseHooks().inStandby()) {
        return;
    }
    std::string text = "IXO: executing command '";
    for (int i = 0; i < argc; ++i) {
        text.append(argv[i]).push_back(' ');
    }
    text.push_back('\'');
    baseHooks().postEvent(text.c_str());
}

void printExecuting(std::ostream& out, const char* word)
{
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char stamp[128];
    strftime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y", &local);
    // One write: a listing printing beside this command must not split the
    // banner that tells its reply from the rest of the console.
    const std::string banner = std::string("Executing command '") + word + "' @ " + stamp + "\n";
    out << banner << std::flush;
}

int HelpCommandHandler(int argc, char** argv, std::ostream& out)
{
    ConsoleCommand::ListCommands(out, argc > 1 ? argv[1] : nullptr, false);
    return 0;
}

int qaHelpCommandHandler(int argc, char** argv, std::ostream& out)
{
    ConsoleCommand::ListCommands(out, argc > 1 ? argv[1] : nullptr, true);
    return 0;
}

int AproposCommandHandler(int argc, char** argv, std::ostream& out)
{
    if (argc < 2) {
        return -1;
    }
    bool qaOnly = argc == 3 && (strcmp(argv[2], "qa") == 0 || strcmp(argv[2], "QA") == 0);
    ConsoleCommand::Apropos(argv[1], out, qaOnly);
    return 0;
}

ConsoleCommand helpCommand("help",
                           "Displays all commands registered with the ConsoleCommand class along with their "
                           "description",
                           HelpCommandHandler, "", true);
ConsoleCommand qaCommand("qa",
                         "Displays all commands registered with the ConsoleCommand class for use by QA, along "
                         "with their description",
                         qaHelpCommandHandler, "", true);
ConsoleCommand aproposCommand("apropos", "Displays all commands with the search term in their name or description",
                              AproposCommandHandler,
                              "Syntax: apropos <search term> [<QA>]\n"
                              "Specifying QA at the end of the request will only search commands specified for "
                              "QA usage",
                              true);

} // namespace

ConsoleCommand::ConsoleCommand(const char* name, const char* description, Handler handler, const char* usage, bool qa)
    : mName(name), mDescription(description), mUsage(usage), mQa(qa), mHandler(handler)
{
    Registry& commands = registry();
    commands.push_back(this);
    std::sort(commands.begin(), commands.end(), CommandComparer());
}

ConsoleCommand::~ConsoleCommand()
{
    Registry& commands = registry();
    auto entry = std::find(commands.begin(), commands.end(), this);
    if (entry != commands.end()) {
        commands.erase(entry);
    }
}

bool CommandComparer::operator()(const ConsoleCommand* a, const ConsoleCommand* b) const
{
    return lowerLess(a->Name(), b->Name());
}

int ConsoleCommand::ExecuteCommand(int argc, char** argv, std::ostream& out)
{
    if (argc < 1) {
        dbgStream << "ConsoleCommand: "
                  << "Command string empty" << std::endl;
        return -1;
    }
    ConsoleCommand* command = Find(argv[0]);
    if (command == nullptr) {
        out << "Command '" << argv[0] << "' not found" << '\n';
        return -1;
    }
    printExecuting(out, argv[0]);
    postExecution(argc, argv);
    int result = command->mHandler(argc, argv, out);
    if (result != 0) {
        ListCommands(out, argv[0], false);
    }
    return result;
}

void ConsoleCommand::ListCommands(std::ostream& out, const char* name, bool qa)
{
    if (name != nullptr) {
        for (const ConsoleCommand* command : registry()) {
            if (command->OfferedTo(qa) && command->mName == name) {
                command->PrintHelp(out);
            }
        }
        return;
    }
    if (qa) {
        out << "QA Supported ";
    }
    out << "Commands defined:" << '\n';
    for (const ConsoleCommand* command : registry()) {
        if (command->OfferedTo(qa)) {
            command->PrintListing(out);
        }
    }
    out << "End of command list" << '\n';
}

void ConsoleCommand::Apropos(const char* word, std::ostream& out, bool qa)
{
    std::string needle = lowerCopy(word);
    out << "Commands matching '" << word << "':" << '\n';
    for (const ConsoleCommand* command : registry()) {
        if (!command->OfferedTo(qa)) {
            continue;
        }
        if (lowerCopy(command->mName).find(needle) != std::string::npos ||
            lowerCopy(command->mDescription).find(needle) != std::string::npos) {
            command->PrintListing(out);
        }
    }
    out << "End of matching command list" << '\n';
}

ConsoleCommand* ConsoleCommand::Find(const char* name)
{
    for (ConsoleCommand* command : registry()) {
        if (command->mName == name) {
            return command;
        }
    }
    return nullptr;
}

void ConsoleCommand::PrintListing(std::ostream& out) const
{
    constexpr size_t kNameColumn = 20;
    out << mName << " : ";
    if (mName.size() < kNameColumn) {
        out << std::string(kNameColumn - mName.size(), ' ');
    }
    out << mDescription << '\n';
}

void ConsoleCommand::PrintHelp(std::ostream& out) const
{
    out << "Help for " << mName << " : " << '\n' << mDescription << '\n' << '\n' << mUsage << '\n';
}
