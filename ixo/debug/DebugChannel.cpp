#include "ixo/debug/DebugChannel.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "abi/debugMessage.h"
#include "abi/objectNames.h"
#include "ixo/debug/DebugClass.h"
#include "ixo/foundation/Assert.h"
#include "ixo/foundation/BaseHooks.h"
#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/DbgStream.h"
#include "ixo/foundation/HexDump.h"
#include "ixo/foundation/LineAtATime.h"
#include "ixo/foundation/OsPrimitives.h"
#include "ixo/foundation/ThreadLockBypass.h"
#include "ixo/foundation/ThreadPriority.h"
#include "ixo/foundation/TimeBase.h"
#include "ixo/foundation/Trace.h"
#include "platform/vx/taskLib.h"

using namespace zelko::abi;

Trace ixoPassTraceVRBMFlow("ixopass", "vrbm", "flow", false);
Trace diagsTraceVRBLFlow("diags", "vrbl", "flow", true);

namespace {

constexpr const char* kModule = "Debug";
constexpr int kMaxRequestThreadCore = 3;
// A payload byte above this is not text that a command prints.
constexpr unsigned char kHighestTextByte = 0x80;

const char* selfName()
{
    const char* name = vx::taskName(vx::taskIdSelf());
    return name != nullptr ? name : "";
}

unsigned long long ticksToMs(unsigned long long ticks)
{
    const unsigned long long perMs = timebase_us() * 1000;
    return perMs != 0 ? ticks / perMs : 0;
}

std::mutex& newMutex() { return *new std::mutex; }

// The clients' hold on the reply queue. Never destroyed: request threads
// and clients may outlive static destruction.
std::mutex& sessionLock()
{
    static std::mutex& lock = newMutex();
    return lock;
}

// Held by a request thread while it sends one reply, so that the chunks of
// two replies never interleave on the queue.
std::mutex& replyLock()
{
    static std::mutex& lock = newMutex();
    return lock;
}

void storeWord(const std::string& word, int& argc, char** argv)
{
    char* copy = new char[word.size() + 1];
    memcpy(copy, word.c_str(), word.size() + 1);
    argv[argc++] = copy;
}

// A request thread's reply queue. A failed send leaves it unusable until the
// next request that wants a reply opens it again, so that one failure does
// not send every later reply of the thread to the console.
class ReplyQueue {
public:
    ReplyQueue() { Open(); }

    // The queue, reopened when needed; null when it cannot be opened.
    MSG_Q_ID Get()
    {
        if (mQueue == nullptr) {
            Open();
        }
        return mQueue;
    }

    void SendFailed()
    {
        dbgStream << kModule << ": "
                  << "DebugInterface: failed to write msgQOut " << errno << std::endl;
        vx::msgQClose(mQueue);
        mQueue = nullptr;
    }

private:
    void Open()
    {
        mQueue = debugMsgQOutOpen();
        if (mQueue == nullptr) {
            dbgStream << kModule << ": "
                      << "DebugInterface: failed to open msgQOut " << std::hex << errno << std::dec << std::endl;
        }
    }

    MSG_Q_ID mQueue = nullptr;
};

void warnSuspiciousPayload(const DebugMsgReply& reply, size_t offset)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(reply.data);
    if (reply.length < 4 || (bytes[0] <= kHighestTextByte && bytes[1] <= kHighestTextByte &&
                             bytes[2] <= kHighestTextByte && bytes[3] <= kHighestTextByte)) {
        return;
    }
    coutTrace << "DebugClass::RequestHandler: Suspicious payload read out from offset " << offset
              << " into the command output: " << HexPrint{bytes[0], 0} << " " << HexPrint{bytes[1], 0} << " "
              << HexPrint{bytes[2], 0} << " " << HexPrint{bytes[3], 0} << std::endl;
}

// Runs the sending at the reply priority and restores the base priority.
class ReplyPriority {
public:
    ReplyPriority()
    {
        vxworks_task_priority_get(0, &mSaved);
        vxworks_task_priority_set(vx::taskIdSelf(), DebugClass::kReplyPriority);
    }
    ~ReplyPriority() { vxworks_task_priority_set(vx::taskIdSelf(), mSaved); }
    ReplyPriority(const ReplyPriority&) = delete;
    ReplyPriority& operator=(const ReplyPriority&) = delete;

private:
    int mSaved = DebugClass::kRequestThreadPriority;
};

// Every chunk is offered to the queue, even after a failed send, so that a
// client still reading gets to the last one.
void sendInChunks(const std::string& text, ReplyQueue& queue, MSG_Q_ID out)
{
    tracef(diagsTraceVRBLFlow, "[%s] stringLength = %u\n", selfName(), static_cast<unsigned>(text.size()));
    ReplyPriority priority;
    std::lock_guard<std::mutex> hold(replyLock());
    DebugMsgReply reply{};
    size_t offset = 0;
    do {
        const unsigned long long start = getTimebase();
        const size_t remaining = text.size() - offset;
        reply.more = remaining > kDebugMsgReplyData ? 1 : 0;
        reply.error = 0;
        reply.length = static_cast<UINT32>(std::min(remaining, kDebugMsgReplyData));
        memcpy(reply.data, text.data() + offset, reply.length);
        warnSuspiciousPayload(reply, offset);
        const unsigned long long copied = getTimebase();
        tracef(diagsTraceVRBLFlow, "[%s] Diags-32K to buff: tt=%llumSec\n", selfName(), ticksToMs(copied - start));
        if (vx::msgQSend(out, reinterpret_cast<const char*>(&reply), sizeof reply, WAIT_FOREVER, vx::MSG_PRI_NORMAL) !=
            OK) {
            queue.SendFailed();
        }
        tracef(diagsTraceVRBLFlow, "[%s] Diags-32K to msgQ: tt=%llumSec\n", selfName(),
               ticksToMs(getTimebase() - copied));
        offset += reply.length;
    } while (offset < text.size());
}

void deliver(UINT32 outputLoc, const std::string& text, ReplyQueue& queue)
{
    if (outputLoc == kDebugOutputReplyQueue) {
        if (MSG_Q_ID out = queue.Get()) {
            sendInChunks(text, queue, out);
            return;
        }
    }
    if (outputLoc == kDebugOutputNone || outputLoc == kDebugOutputReplyQueue) {
        std::cout << text << std::flush;
    }
}

} // namespace

MSG_Q_ID debugMsgQInOpen()
{
    return vx::msgQOpen(kDebugMsgQInName, 1, sizeof(DebugMsgRequest), vx::MSG_Q_FIFO, vx::OM_CREATE, nullptr);
}

MSG_Q_ID debugMsgQOutOpen()
{
    return vx::msgQOpen(kDebugMsgQOutName, 1, sizeof(DebugMsgReply), vx::MSG_Q_FIFO, vx::OM_CREATE, nullptr);
}

DebugChannelSession::DebugChannelSession() { sessionLock().lock(); }

DebugChannelSession::~DebugChannelSession() { sessionLock().unlock(); }

bool parseCommandLine(const char* line, int& argc, char** argv)
{
    argc = 0;
    std::string word;
    bool inWord = false;
    bool inQuote = false;
    for (const char* p = line; *p != '\0'; ++p) {
        const char c = *p;
        if (inQuote) {
            if (c == '"') {
                storeWord(word, argc, argv);
                inQuote = false;
            } else {
                word.push_back(c);
            }
        } else if (c == '"') {
            // What the word had before the quote is dropped.
            word.clear();
            inWord = false;
            inQuote = true;
        } else if (c == ' ') {
            if (inWord) {
                storeWord(word, argc, argv);
                inWord = false;
            }
        } else {
            if (!inWord) {
                word.clear();
                inWord = true;
            }
            word.push_back(c);
        }
        if (argc >= kMaxCommandWords) {
            return false;
        }
    }
    if (inQuote || inWord) {
        storeWord(word, argc, argv);
    }
    return !inQuote && argc < kMaxCommandWords;
}

void freeCommandWords(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i) {
        delete[] argv[i];
        argv[i] = nullptr;
    }
}

int debugMsgHandler(int n)
{
    DebugClass::GetInstance()->RequestHandler(n);
    QV_ASSERT(!"RequestHandler returned");
    return 0;
}

void DebugClass::RequestHandler(int n)
{
    if (n <= kMaxRequestThreadCore) {
        vxworks_bind_thread(vx::taskIdSelf(), n);
    }
    MSG_Q_ID in = debugMsgQInOpen();
    if (in == nullptr) {
        dbgStream << kModule << ": "
                  << "DebugInterface: failed to open msgQIn " << std::hex << errno << std::dec << std::endl;
        mRequestThreadsReady.release();
        return;
    }
    ReplyQueue replies;
    std::ostringstream collector;
    DebugMsgRequest request{};
    mRequestThreadsReady.release();
    for (;;) {
        if (vx::msgQReceive(in, reinterpret_cast<char*>(&request), sizeof request, WAIT_FOREVER) == ERROR) {
            dbgStream << kModule << ": "
                      << "DebugInterface: failed to read msgQIn " << errno << std::endl;
            continue;
        }
        LineAtATime lines(std::cout.rdbuf());
        std::ostream console(&lines);
        console.copyfmt(std::cout);
        console.unsetf(std::ios::unitbuf); // a line goes at its end, not a piece at a time
        std::ostream& out = request.outputLoc == kDebugOutputConsole ? console : collector;
        if (request.req == kDebugMsgRunCommand) {
            tracef(ixoPassTraceVRBMFlow, "[%s] ixoPassthroughCommand: msg.outputLoc=%u\n", selfName(),
                   static_cast<unsigned>(request.outputLoc));
            const unsigned long long start = getTimebase();
            // The field may lack its terminator: it is read up to its end.
            std::string line(request.string_param, strnlen(request.string_param, kDebugMsgTextField));
            ixoPassthroughCommand(out, line.data());
            tracef(diagsTraceVRBLFlow, "[%s] Diags-Collect: tt=%llumSec\n", selfName(),
                   ticksToMs(getTimebase() - start));
        } else {
            out << "Unknown debug message request " << static_cast<unsigned>(request.req) << std::endl;
        }
        out.flush();
        deliver(request.outputLoc, collector.str(), replies);
        collector.str("");
        collector.clear();
    }
}

void DebugClass::ixoPassthroughCommand(std::ostream& out, char* line)
{
    tracef(ixoPassTraceVRBMFlow, "[%s] ixoPassthroughCommand: parseCommandLine->%s\n", selfName(), line);
    char* argv[kMaxCommandWords + 1] = {};
    int argc = 0;
    if (!parseCommandLine(line, argc, argv)) {
        out << "An error occurred parsing the command line" << std::endl;
        freeCommandWords(argc, argv);
        return;
    }
    // Only this thread's locks are bypassed: the other threads of a system
    // in standby keep theirs.
    std::optional<ThreadLockBypass> bypass;
    if (baseHooks().inStandby() && (argc == 0 || strcmp(argv[0], "resume") != 0)) {
        bypass.emplace();
    }
    tracef(ixoPassTraceVRBMFlow, "[%s] ixoPassthroughCommand: ExecuteCommand start,argc=%d\n", selfName(), argc);
    const unsigned long long start = getTimebase();
    const int result = ConsoleCommand::ExecuteCommand(argc, argv, out);
    tracef(ixoPassTraceVRBMFlow, "[%s] ixoPassthroughCommand: ExecuteCommand done, time=%llumSec, status=%d\n",
           selfName(), ticksToMs(getTimebase() - start), result);
    bypass.reset();
    if (result != 0) {
        out << "An error occurred executing the specified command" << std::endl;
    }
    freeCommandWords(argc, argv);
}
