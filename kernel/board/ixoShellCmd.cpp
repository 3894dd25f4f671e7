#include "kernel/board/ixoShellCmd.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "abi/debugMessage.h"
#include "abi/objectNames.h"
#include "kernel/base/oxaPrintf.h"
#include "kernel/base/shellRoutine.h"
#include "kernel/board/boardKernelInfo.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"

using namespace zelko::abi;

MSG_Q_ID debugMsgQ = nullptr;
int kernelDiagMode = 0;

namespace {

constexpr const char* kIxoTopic = "ixo";
constexpr const char* kKTopic = "k";
constexpr const char* kKTopicDescription = "Zelko specific commands for the kernel.";
constexpr const char* kGroupDescription = "Zelko specific commands.";

const vx::SHELL_CMD kIxoCommand = {
    "ixo",
    shellRoutine(ixoCmdHandler),
    ":",
    "Wrapper command to pass commands through to the ixo array user app",
    "Wrapper command to pass commands through to the ixo array user app",
    "%s <command> [parameters]",
};

const vx::SHELL_CMD kKCommand = {
    "k",
    shellRoutine(kCmdHandler),
    ":",
    "Wrapper command for Zelko-specific kernel commands",
    "Wrapper command for Zelko-specific kernel commands",
    "%s <command> [parameters]",
};

// Reachable from the kernel console, as every global routine is on the board.
const bool registered = [] {
    const vx::SHELL_CMD commands[] = {
        {"dsc", shellRoutine(dsc), "i", "Print a shell command record",
         "Print the name, routine and help text of the shell command record at an address.", "%s <address>"},
        {"kernelDiagModeGet", shellRoutine(kernelDiagModeGet), nullptr, "Return the kernel diagnostics mode",
         "Return the kernel diagnostics mode kept in the kernel information store.", "%s"},
    };
    shellCommandsAdd(kKTopic, kKTopicDescription, commands);
    return true;
}();

// The commands of the "k" family whose names have several words ("k disk
// show"): the shell's own names are single words, so "k" takes the rest of
// the line and finds the longest registered name it begins with. Each is
// called with the argument count and vector, argv[0] being its name.
struct KFamilyCommand {
    FUNCPTR func;
    std::string opt;
};

struct KFamily {
    std::mutex mutex;
    std::map<std::string, KFamilyCommand> commands;
};

KFamily& kFamily()
{
    static KFamily* family = new KFamily;
    return *family;
}

bool isKFamilyName(const char* name) { return strncmp(name, "k ", 2) == 0; }

STATUS kFamilyAdd(const vx::SHELL_CMD* command)
{
    if (command->func == nullptr) {
        return ERROR;
    }
    KFamilyCommand entry{command->func, command->opt != nullptr ? command->opt : ""};
    KFamily& family = kFamily();
    std::lock_guard<std::mutex> lock(family.mutex);
    auto [it, added] = family.commands.emplace(command->name, entry);
    if (!added && (it->second.func != entry.func || it->second.opt != entry.opt)) {
        return ERROR;
    }
    return OK;
}

std::vector<std::string> words(const char* text)
{
    std::vector<std::string> out;
    const char* p = text;
    while (*p != '\0') {
        while (*p == ' ' || *p == '\t') {
            ++p;
        }
        const char* end = p;
        while (*end != '\0' && *end != ' ' && *end != '\t') {
            ++end;
        }
        if (end > p) {
            out.emplace_back(p, end);
        }
        p = end;
    }
    return out;
}

// Runs the family command the line names; false when it names none.
bool kFamilyRun(const char* text, int* result)
{
    const std::vector<std::string> line = words(text);
    std::string name = "k";
    std::string commandName;
    FUNCPTR func = nullptr;
    size_t nameWords = 0;
    {
        KFamily& family = kFamily();
        std::lock_guard<std::mutex> lock(family.mutex);
        for (size_t i = 0; i < line.size(); ++i) {
            name += " " + line[i];
            auto it = family.commands.find(name);
            if (it != family.commands.end()) {
                func = it->second.func;
                commandName = name;
                nameWords = i + 1;
            }
        }
    }
    if (func == nullptr) {
        return false;
    }
    std::vector<std::string> args(line.begin() + long(nameWords), line.end());
    std::vector<char*> argv;
    argv.push_back(commandName.data());
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    *result = func(int(argv.size() - 1), argv.data());
    return true;
}

int debugMsgSend(const DebugMsgRequest& request, int timeout)
{
    STATUS sent =
        vx::msgQSend(debugMsgQ, reinterpret_cast<const char*>(&request), sizeof(request), timeout, vx::MSG_PRI_NORMAL);
    if (sent != OK) {
        printf("unable to send debug msg %d (%d %d)\n", errno, int(request.req), int(request.param[0]));
    }
    return sent;
}

} // namespace

MSG_Q_ID createDebugMsgQ()
{
    return vx::msgQOpen(kDebugMsgQInName, 1, sizeof(DebugMsgRequest), vx::MSG_Q_FIFO, vx::OM_CREATE, nullptr);
}

void ixoCmdInit()
{
    debugMsgQ = createDebugMsgQ();
    if (debugMsgQ == nullptr) {
        OxaPrintf("DebugInterface: failed to open msgQ %d", errno);
    }
    vx::shellCmdTopicAdd(kIxoTopic, "Commands for the IXO array.");
    vx::shellCmdAdd(kIxoTopic, &kIxoCommand);
    vx::shellInputEndHookAdd(ixoCmdWaitHandled);
}

void ixoCmdWaitHandled()
{
    if (debugMsgQ == nullptr) {
        return;
    }
    const _Vx_ticks_t limit = _Vx_ticks_t(kIxoCmdSendTimeoutSeconds) * _Vx_ticks_t(vx::sysClkRateGet());
    const _Vx_ticks_t start = vx::tickGet();
    while (vx::msgQHandled(debugMsgQ) == FALSE) {
        if (vx::tickGet() - start >= limit) {
            printf("ixo: the storage process has not run the last command; going on\n");
            return;
        }
        vx::taskDelay(1);
    }
}

void kCmdInit()
{
    OxaPrintf("%s: Initialising kernel command line 'k' Command handler\n", "kCmdInit");
    vx::shellCmdTopicAdd(kKTopic, kKTopicDescription);
    vx::shellCmdAdd(kKTopic, &kKCommand);
}

int ixoCmdHandler(const char* text)
{
    if (text == nullptr || text[0] == '\0') {
        return 0;
    }
    size_t length = strlen(text);
    if (length > kDebugMsgTextMax) {
        printf("Passthrough command too long, limit is %u characters\n", unsigned(kDebugMsgTextMax));
        return 1;
    }
    DebugMsgRequest request{};
    request.req = kDebugMsgRunCommand;
    request.outputLoc = kDebugOutputConsole;
    memcpy(request.string_param, text, length + 1);
    return debugMsgSend(request, kIxoCmdSendTimeoutSeconds * vx::sysClkRateGet());
}

int sendDebugMsg(UINT32 req, UINT32 param)
{
    DebugMsgRequest request{};
    request.req = req;
    request.outputLoc = kDebugOutputNone;
    request.param[0] = param;
    return debugMsgSend(request, WAIT_FOREVER);
}

int kCmdHandler(const char* text)
{
    int result = 0;
    if (text != nullptr && kFamilyRun(text, &result)) {
        return result;
    }
    if (text != nullptr && text[0] != '\0') {
        printf("kCmdRequest:\n");
    }
    return 0;
}

STATUS kCmdAdd(const vx::SHELL_CMD* command)
{
    if (command != nullptr && command->name != nullptr && isKFamilyName(command->name)) {
        return kFamilyAdd(command);
    }
    return vx::shellCmdAdd(kKTopic, command);
}

STATUS kCmdAddMulti(const vx::SHELL_CMD* commands, int count)
{
    STATUS status = OK;
    for (int i = 0; i < count; ++i) {
        if (kCmdAdd(&commands[i]) != OK) {
            status = ERROR;
        }
    }
    return status;
}

STATUS kCmdCreateGroup(const char* topic, const vx::SHELL_CMD* command, const vx::SHELL_CMD* commands)
{
    if (vx::shellCmdTopicAdd(topic, kGroupDescription) != OK || vx::shellCmdAdd(topic, command) != OK) {
        return ERROR;
    }
    STATUS status = OK;
    for (const vx::SHELL_CMD* c = commands; c != nullptr && c->name != nullptr; ++c) {
        if (vx::shellCmdAdd(topic, c) != OK) {
            status = ERROR;
        }
    }
    return status;
}

void dsc(const vx::SHELL_CMD* command)
{
    if (command == nullptr) {
        return;
    }
    printf("SHELL_CMD at 0x%08X:\n", unsigned(reinterpret_cast<uintptr_t>(command)));
    printf("\t name = %s\n", command->name);
    printf("\tFunc at 0x%08X:\n", unsigned(reinterpret_cast<uintptr_t>(command->func)));
    printf("\tHelp: %s\n", command->shortDesc != nullptr ? command->shortDesc : "");
}

int kernelDiagModeGet()
{
    int mode = 0;
    UINT32 length = sizeof(mode);
    (void)kiRead(&kernelInfoObj, kKernelDiagModeKey, &mode, &length, FALSE); // a failed read leaves mode 0
    return mode;
}

int setProcfsKernelDiagsMode(UINT32, void* value, UINT32* length)
{
    if (length == nullptr || *length < 1) {
        return -1;
    }
    kernelDiagMode = *static_cast<const UINT8*>(value);
    return 0;
}
