// A small process image for the platform tests. argv[1] names a scenario;
// the image reports what it sees through system calls.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "abi/syscallGroup.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/msgQLib.h"
#include "platform/vx/objLib.h"
#include "platform/vx/rtpLib.h"
#include "platform/vx/semLib.h"
#include "platform/vx/sigLib.h"
#include "platform/vx/syscallLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/tickLib.h"
#include "platform/vx/timerLib.h"
#include "platform/vx/wdLib.h"
#include "tests/support/images/TestProcessAbi.h"

// The image's own allocator: counts what the image allocates.
extern "C" {
// These are glibc's internal names for its allocator. The four replacements below forward to them,
// because calling malloc from inside the replaced malloc would recurse without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);

// Callers take the difference of two readings, since start-up code may already have allocated. It
// is volatile so that each reading really loads the counter.
volatile int gImageAllocs = 0;

void* malloc(size_t size) noexcept
{
    gImageAllocs = gImageAllocs + 1;
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept
{
    gImageAllocs = gImageAllocs + 1;
    return __libc_calloc(count, size);
}

// Forwards uncounted, so a block that grows adds nothing to the counter, and neither does realloc
// of a null pointer. It must still be replaced along with the others, so that one allocator owns
// every block.
void* realloc(void* p, size_t size) noexcept { return __libc_realloc(p, size); }

void free(void* p) noexcept { __libc_free(p); }
}

namespace {

using testimage::Slot;

// Turns a slot of the ixo group into a full system-call number and passes at most two arguments,
// the other six being zero. Pointers travel as integers, so what they point to must stay alive
// until the call returns.
int call(Slot slot, intptr_t a1 = 0, intptr_t a2 = 0)
{
    return vx::syscall(a1, a2, 0, 0, 0, 0, 0, 0, zelko::abi::ixoSyscallNumber(slot));
}

void report(const char* key, intptr_t value) { call(testimage::kReport, reinterpret_cast<intptr_t>(key), value); }

void reportText(const char* key, const char* text)
{
    call(testimage::kReportText, reinterpret_cast<intptr_t>(key), reinterpret_cast<intptr_t>(text));
}

// Asks the host directly for its thread id, which is a different number from the task id that
// taskIdSelf gives.
intptr_t hostTid() { return static_cast<intptr_t>(::syscall(SYS_gettid)); }

// Base 0 lets the text choose its own radix: "0x1000" and "4096" both give address 4096, while a
// leading 0 alone means octal.
void* parseAddress(const char* text) { return reinterpret_cast<void*>(strtoul(text, nullptr, 0)); }

// Built by the loader before main, on the process's initial task.
struct StaticObject {
    RTP_ID program = vx::rtpIdSelf();
    // A std::string cannot be built from a null pointer, so an unset variable is stored as the
    // visible text "<null>".
    std::string greeting = getenv("ZELKO_GREETING") != nullptr ? getenv("ZELKO_GREETING") : "<null>";
} gStaticObject;

int runSyscall()
{
    int target = 0;
    // By the slot's contract the kernel writes 0x5A5A through the pointer and returns one more,
    // 0x5A5B. The two reports therefore check the return path and the write into the image's
    // memory separately.
    report("poke.result", call(testimage::kPoke, reinterpret_cast<intptr_t>(&target), 0x5A5A));
    report("poke.target", target);
    report("self.task", vx::taskIdSelf());
    report("self.tid", hostTid());
    struct Case {
        const char* key;
        int number;
    };
    // Three ways a number can lead to no handler: a slot registered empty, a slot index equal to
    // the table's size, and a group one above the ixo group.
    for (Case c : {Case{"empty", zelko::abi::ixoSyscallNumber(testimage::kEmpty)},
                   Case{"beyondTable", zelko::abi::ixoSyscallNumber(zelko::abi::kIxoSyscallSlots)},
                   Case{"unknownGroup", vx::syscallNumber(zelko::abi::kIxoSyscallGroup + 1, 0)}}) {
        errno = 0;
        int result = vx::syscall(0, 0, 0, 0, 0, 0, 0, 0, c.number);
        // Saved at once, because building the key strings and making the report calls could change
        // errno before it is reported.
        int error = errno;
        report((std::string(c.key) + ".result").c_str(), result);
        report((std::string(c.key) + ".errno").c_str(), error);
    }
    return 0;
}

void reportAux(const char* key, int which)
{
    UINT32 value = 0;
    // A failed lookup is reported as -1. The value is unsigned and is widened first, so with a
    // 64-bit intptr_t no successful lookup can look like a failure.
    report(key, vx::rtpAuxValueGet(which, &value) == OK ? static_cast<intptr_t>(value) : -1);
}

// The inherited environment is reported before anything alters it. After that each change is made
// and read back through getenv, and a variable that is not set goes out as null text.
int runEnv(char** envp)
{
    reportText("env.greeting", getenv("ZELKO_GREETING"));
    reportText("env.hostOnly", getenv("ZELKO_HOST_ONLY"));
    reportText("env.first", envp[0]);
    report("ctor.program", gStaticObject.program);
    reportText("ctor.greeting", gStaticObject.greeting.c_str());
    setenv("TZ", "", 1);
    reportText("env.tz", getenv("TZ"));
    unsetenv("ZELKO_GREETING");
    reportText("env.greetingAfterUnset", getenv("ZELKO_GREETING"));
    // putenv keeps the pointer it is given instead of copying the text, so the entry has to
    // outlive this function; an automatic array would leave the environment pointing into a dead
    // stack frame.
    static char entry[] = "ZELKO_PUT=put";
    putenv(entry);
    reportText("env.put", getenv("ZELKO_PUT"));
    reportAux("aux.heap", vx::RTP_AUX_HEAP_INITIAL_SIZE);
    reportAux("aux.align", vx::RTP_AUX_ALLOC_ALIGN);
    reportAux("aux.page", vx::RTP_AUX_PAGE_SIZE);
    return 0;
}

int tickForever(...)
{
    report("worker.task", vx::taskIdSelf());
    for (int n = 1;; ++n) {
        report("worker.tick", n);
        vx::taskDelay(1);
    }
}

// Ends the process while the worker is still ticking. With "exit" it ends here and main's "done"
// report is never made; with "return" the status goes back through dispatch and main reports it
// first.
int runExit(const char* how, int status)
{
    (void)vx::taskSpawn("tWorker", 100, 0, 64 * 1024, tickForever); // the worker reports itself
    // Gives the worker a few ticks to run, so that there is a live task for the end of the process
    // to deal with.
    vx::taskDelay(5);
    if (strcmp(how, "exit") == 0) {
        exit(status);
    }
    return status;
}

int runSpin()
{
    (void)vx::taskSpawn("tWorker", 100, 0, 64 * 1024, tickForever); // the worker reports itself
    report("main.task", vx::taskIdSelf());
    for (int n = 1;; ++n) {
        report("main.tick", n);
        vx::taskDelay(1);
    }
}

int waitAtGate(...)
{
    report("worker.task", vx::taskIdSelf());
    call(testimage::kGate);
    report("worker.after", 1);
    return 0;
}

int runExitInSyscall()
{
    (void)vx::taskSpawn("tWorker", 100, 0, 64 * 1024, waitAtGate); // the worker reports itself
    // Returns only once the worker is waiting at the gate, so the exit below always finds another
    // task inside a system call. Without it, exit could come before the worker had entered the
    // kernel.
    call(testimage::kGateEntered);
    exit(3);
}

// Waits at the test's gate inside a system call.
int runWaitInSyscall()
{
    report("main.task", vx::taskIdSelf());
    call(testimage::kGate);
    report("main.after", 1);
    return 0;
}

// Reads the test's device, whose driver waits at the gate.
int runReadInDriver()
{
    report("main.task", vx::taskIdSelf());
    int fd = vx::open("/gated", O_RDONLY, 0);
    char c = 0;
    report("read.result", vx::read(fd, &c, 1));
    return 0;
}

// The pointer itself is volatile, so each store to it must happen and the compiler cannot drop an
// allocation paired with its free.
int* volatile gBlock = nullptr;

int runAlloc()
{
    report("alloc.counter", reinterpret_cast<intptr_t>(&gImageAllocs));
    // The pointer's type picks the plain one-argument overload out of the several forms of
    // operator new.
    void* (*imageNew)(size_t) = &::operator new;
    report("alloc.newAddress", reinterpret_cast<intptr_t>(imageNew));
    // Read after the reports above, so that only the malloc that follows falls between the two
    // readings and the difference is 1. The same is done again before the new expression.
    int before = gImageAllocs;
    gBlock = static_cast<int*>(malloc(16)); // kept in sight, so that it is not elided
    report("alloc.byMalloc", gImageAllocs - before);
    free(gBlock);
    before = gImageAllocs;
    gBlock = new int[8];
    report("alloc.byNew", gImageAllocs - before);
    delete[] gBlock;
    return 0;
}

int gRuns = 0;

int runInstance()
{
    // Reports 1 when the image starts with fresh data. A 2 would mean that this run saw the
    // counter an earlier run had left.
    report("instance.runs", ++gRuns);
    return 0;
}

volatile void* gFaultAddr = nullptr;
volatile TASK_ID gHandlerTask = 0;
volatile RTP_ID gHandlerProgram = 0;

// Runs on the fault and only records what it sees; runFault makes the reports once its write has
// gone through.
void onFault(int, vx::SigInfo* info, void*)
{
    gFaultAddr = info->addr;
    gHandlerTask = vx::taskIdSelf();
    gHandlerProgram = vx::rtpIdSelf();
    // Repair the cause: the faulting write then goes through.
    auto page = reinterpret_cast<uintptr_t>(info->addr) & ~static_cast<uintptr_t>(getpagesize() - 1);
    // mprotect needs a page-aligned address: with 4096-byte pages, a fault at 0x12345 is rounded
    // down to 0x12000. Returning from the handler restarts the write, which would fault again if
    // the page were still not writable.
    mprotect(reinterpret_cast<void*>(page), getpagesize(), PROT_READ | PROT_WRITE);
}

int runFault(void* page, bool handled)
{
    if (handled) {
        // The flag selects the three-argument handler, which is the form that receives the SigInfo
        // with the fault's address.
        vx::SigAction act{vx::VX_SIG_DFL, onFault, vx::VX_SA_SIGINFO};
        vx::sigaction(vx::VX_SIGSEGV, &act, nullptr);
    }
    report("fault.task", vx::taskIdSelf());
    *static_cast<volatile int*>(page) = 7;
    report("fault.addr", reinterpret_cast<intptr_t>(gFaultAddr));
    report("fault.handlerTask", gHandlerTask);
    report("fault.handlerProgram", gHandlerProgram);
    // Reading 7 back shows that the interrupted write was carried out after the repair, not
    // skipped.
    report("fault.value", *static_cast<volatile int*>(page));
    return 0;
}

volatile TASK_ID gSignalTask = 0;

void onUsr1(int) { gSignalTask = vx::taskIdSelf(); }

int runSignal()
{
    vx::signal(vx::VX_SIGUSR1, onUsr1);
    // Reported only after the handler is installed, so a sender that waits for this key cannot hit
    // the signal's default action. The loop then polls until the handler stores a task id, 0
    // meaning that it has not run.
    report("signal.ready", vx::taskIdSelf());
    while (gSignalTask == 0) {
        vx::taskDelay(1);
    }
    report("signal.handlerTask", gSignalTask);
    return 0;
}

volatile int gFires = 0;

void onTimer(vx::timer_t, _Vx_usr_arg_t)
{
    if (gFires == 0) {
        report("timer.program", vx::rtpIdSelf());
        report("timer.task", vx::taskIdSelf());
    }
    gFires = gFires + 1;
}

int runTimer()
{
    vx::timer_t timer = 0;
    // First expiry after 20 ms, then one every 20 ms, so the wait for three fires takes about 60
    // ms.
    itimerspec period{{0, 20000000}, {0, 20000000}};
    if (vx::timer_create(CLOCK_REALTIME, nullptr, &timer) != 0 || vx::timer_connect(timer, onTimer, 0) != 0 ||
        vx::timer_settime(timer, 0, &period, nullptr) != 0) {
        return 1;
    }
    while (gFires < 3) {
        vx::taskDelay(1);
    }
    vx::timer_delete(timer);
    // The count is taken after the delete, so the later difference covers only fires that came
    // during the six ticks that follow.
    int fired = gFires;
    vx::taskDelay(6);
    report("timer.fired", fired);
    report("timer.firedAfterDelete", gFires - fired);
    return 0;
}

// Answers each request on the kernel's named queue with its text reversed,
// on a reply queue the image creates, until the request "stop".
int runQueue()
{
    // Opened without OM_CREATE, so the request queue must already exist. The reply queue is
    // created here with 64-byte messages, the same size as the receive buffer, so any reversed
    // request fits.
    MSG_Q_ID requests = vx::msgQOpen("/testRequestQ", 0, 0, 0, 0, nullptr);
    MSG_Q_ID replies = vx::msgQOpen("/testReplyQ", 4, 64, 0, vx::OM_CREATE, nullptr);
    report("queue.opened", requests != nullptr && replies != nullptr);
    ssize_t n = 0;
    for (;;) {
        char text[64];
        n = vx::msgQReceive(requests, text, sizeof(text), WAIT_FOREVER);
        // Messages carry a length and no terminator, so "stop" is matched by its four bytes and
        // "stopped" is answered like other text. Leaving on "stop" keeps n at 4 and returns 0; a
        // receive error leaves n negative and returns 1.
        if (n < 0 || (n == 4 && memcmp(text, "stop", 4) == 0)) {
            break;
        }
        std::string reply(text, static_cast<size_t>(n));
        // assign builds the new text from the iterators before replacing the old, so the string
        // can be its own source: "abc" becomes "cba".
        reply.assign(reply.rbegin(), reply.rend());
        if (vx::msgQSend(replies, reply.data(), reply.size(), WAIT_FOREVER, vx::MSG_PRI_NORMAL) != OK) {
            n = ERROR;
            break;
        }
    }
    vx::msgQClose(replies);
    vx::msgQClose(requests);
    return n < 0 ? 1 : 0;
}

// Gives the kernel's "/reclaimFired": some code of the process ran.
SEM_ID gFired = nullptr;

int giveFired(...) { return vx::semGive(gFired); }
void timerGivesFired(vx::timer_t, _Vx_usr_arg_t) { giveFired(); }
void hookGivesFired(TASK_ID) { giveFired(); }

// Leaves one of everything it can create behind, armed, and ends as `how`
// says: by returning, by exit, or deleted by the kernel while it runs.
int runLeave(const char* how)
{
    // Opened before anything is armed, because the watchdog, the timer and the task-create hook
    // all give this semaphore.
    gFired = vx::semOpen("/reclaimFired", vx::SEM_TYPE_BINARY, vx::SEM_EMPTY, 0, 0, nullptr);
    SEM_ID binary = vx::semBCreate(vx::SEM_Q_FIFO, vx::SEM_EMPTY);
    SEM_ID mutex = vx::semMCreate(0);
    bool armed = vx::semTake(mutex, WAIT_FOREVER) == OK;
    MSG_Q_ID queue = vx::msgQCreate(4, 16, 0);
    // The call stands to the left of `&& armed`, so every step is attempted even after an earlier
    // one failed, and `armed` ends true only if all of them succeeded.
    armed = vx::msgQSend(queue, "left", 4, NO_WAIT, vx::MSG_PRI_NORMAL) == OK && armed;
    MSG_Q_ID named = vx::msgQOpen("/leftQ", 4, 16, 0, vx::OM_CREATE, nullptr);
    MSG_Q_ID kernelQueue = vx::msgQOpen("/kernelQ", 0, 0, 0, 0, nullptr);
    WDOG_ID wd = vx::wdCreate();
    armed = vx::wdStart(wd, vx::kSysClkRate / 4, giveFired, 0) == OK && armed;
    vx::timer_t timer = 0;
    // The interval comes first and the first expiry second: the timer fires after 250 ms, then
    // every 50 ms. The watchdog's quarter of the clock rate is also about 250 ms.
    itimerspec soon{{0, 50000000}, {0, 250000000}};
    armed = vx::timer_create(CLOCK_MONOTONIC, nullptr, &timer) == 0 && armed;
    armed = vx::timer_connect(timer, timerGivesFired, 0) == 0 && armed;
    armed = vx::timer_settime(timer, 0, &soon, nullptr) == 0 && armed;
    vx::taskCreateHookAdd(hookGivesFired);
    int fd = vx::open("/romfs/testProcess.vxe", O_RDONLY, 0);
    report("leave.binary", reinterpret_cast<intptr_t>(binary));
    report("leave.mutex", reinterpret_cast<intptr_t>(mutex));
    report("leave.queue", reinterpret_cast<intptr_t>(queue));
    report("leave.named", reinterpret_cast<intptr_t>(named));
    report("leave.kernelQueue", reinterpret_cast<intptr_t>(kernelQueue));
    report("leave.wd", reinterpret_cast<intptr_t>(wd));
    report("leave.fd", fd);
    report("leave.armed", armed);
    if (strcmp(how, "delete") == 0) {
        for (;;) {
            vx::taskDelay(1);
        }
    }
    // Holds the process here with everything armed until the test opens the gate. The "delete"
    // case never gets this far and stays in its loop.
    call(testimage::kGate);
    if (strcmp(how, "exit") == 0) {
        exit(4);
    }
    return 4;
}

// With its table sized to 2, the third open fails; a closed descriptor
// makes room again.
int runFiles()
{
    report("files.badSize", vx::rtpIoTableSizeSet(vx::rtpIdSelf(), -1));
    report("files.size", vx::rtpIoTableSizeSet(vx::rtpIdSelf(), 2));
    int first = vx::open("/romfs/testProcess.vxe", O_RDONLY, 0);
    int second = vx::open("/romfs/testProcess.vxe", O_RDONLY, 0);
    int third = vx::open("/romfs/testProcess.vxe", O_RDONLY, 0);
    report("files.third", third);
    report("files.thirdErrno", errno);
    vx::close(first);
    int again = vx::open("/romfs/testProcess.vxe", O_RDONLY, 0);
    // Reports only whether the open succeeded, as the descriptor's number is not what matters.
    report("files.again", again >= 0 ? 1 : 0);
    vx::close(second);
    vx::close(again);
    return 0;
}

// One object in each kind of segment: code, constant data, data that the
// loader makes read-only once it has relocated it, and data.
const char kConstantText[] = "constant";
// The array holds an address, which a position-independent image knows only once it is loaded.
// That is why it needs relocating although it is const, unlike the text it points to.
const char* const kRelocatedTable[] = {kConstantText};
// The nonzero initial value puts it in initialised data; a zero would place it in the zero-filled
// part.
int gWritableWord = 1;

int runSegments()
{
    report("segments.code", reinterpret_cast<intptr_t>(&runSegments));
    report("segments.constant", reinterpret_cast<intptr_t>(kConstantText));
    report("segments.relocated", reinterpret_cast<intptr_t>(kRelocatedTable));
    report("segments.data", reinterpret_cast<intptr_t>(&gWritableWord));
    return 0;
}

// The scenarios "exit", "return", "fault", "faultUnhandled" and "leave" read argv[2], so they must
// be started with a second argument. An unknown or absent name gives 99, which none of the
// scenarios uses as a fixed status.
int dispatch(int argc, char** argv, char** envp)
{
    std::string scenario = argc > 1 ? argv[1] : "";
    if (scenario == "syscall") {
        return runSyscall();
    }
    if (scenario == "env") {
        return runEnv(envp);
    }
    if (scenario == "exit" || scenario == "return") {
        return runExit(argv[1], atoi(argv[2]));
    }
    if (scenario == "spin") {
        return runSpin();
    }
    if (scenario == "exitInSyscall") {
        return runExitInSyscall();
    }
    if (scenario == "waitInSyscall") {
        return runWaitInSyscall();
    }
    if (scenario == "readInDriver") {
        return runReadInDriver();
    }
    if (scenario == "alloc") {
        return runAlloc();
    }
    if (scenario == "instance") {
        return runInstance();
    }
    if (scenario == "fault" || scenario == "faultUnhandled") {
        return runFault(parseAddress(argv[2]), scenario == "fault");
    }
    if (scenario == "signal") {
        return runSignal();
    }
    if (scenario == "timer") {
        return runTimer();
    }
    if (scenario == "queue") {
        return runQueue();
    }
    if (scenario == "files") {
        return runFiles();
    }
    if (scenario == "leave") {
        return runLeave(argv[2]);
    }
    if (scenario == "segments") {
        return runSegments();
    }
    return 99;
}

} // namespace

int main(int argc, char** argv, char** envp)
{
    int status = dispatch(argc, argv, envp);
    // Reached only when the scenario returns, so a run that calls exit, faults unhandled or is
    // deleted ends without this key.
    report("done", status);
    return status;
}
