// The registry of the process's developer console commands (typed after
// `ixo`). Each command is a file-scope ConsoleCommand that registers itself
// while the static initialisers run; the debug request threads look commands
// up by their first word and run them with an output stream.
#pragma once

#include <ostream>
#include <string>

class ConsoleCommand {
public:
    // Word 0 is the command word; everything printed goes to `out`; 0 is
    // success, anything else makes the registry print the command's help.
    using Handler = int (*)(int argc, char** argv, std::ostream& out);

    ConsoleCommand(const char* name, const char* description, Handler handler, const char* usage, bool qa);
    ~ConsoleCommand();
    ConsoleCommand(const ConsoleCommand&) = delete;
    ConsoleCommand& operator=(const ConsoleCommand&) = delete;

    static int ExecuteCommand(int argc, char** argv, std::ostream& out);
    // Without a name, lists the commands; with one, prints the help of every
    // command of exactly that name.
    static void ListCommands(std::ostream& out, const char* name, bool qa);
    // Lists the commands whose name or description contains `word`, ignoring case.
    static void Apropos(const char* word, std::ostream& out, bool qa);

    const std::string& Name() const { return mName; }

private:
    static ConsoleCommand* Find(const char* name);
    // QA listings offer only the commands flagged for QA.
    bool OfferedTo(bool qa) const { return !qa || mQa; }
    void PrintListing(std::ostream& out) const;
    void PrintHelp(std::ostream& out) const;

    std::string mName;
    std::string mDescription;
    std::string mUsage;
    bool mQa;
    Handler mHandler;
};

// The registry's order: lower-cased names, byte by byte.
struct CommandComparer {
    bool operator()(const ConsoleCommand* a, const ConsoleCommand* b) const;
};
