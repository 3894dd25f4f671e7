#include "platform/vx/rtpLib.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/vx/FdTable.h"
#include "platform/vx/ImageLoader.h"
#include "platform/vx/KernelSection.h"
#include "platform/vx/NamedObject.h"
#include "platform/vx/ObjectOwner.h"
#include "platform/vx/ProcessEnvironment.h"
#include "platform/vx/TaskControl.h"
#include "platform/vx/errnoLib.h"
#include "platform/vx/sdLib.h"
#include "platform/vx/sigLib.h"
#include "platform/vx/taskLib.h"
#include "platform/vx/timerLib.h"

namespace vx {
namespace {

using ImageMain = int (*)(int argc, char** argv, char** envp);

struct Rtp {
    RTP_ID id = 0;
    std::string path;
    std::string hostPath;
    std::vector<std::string> args;
    std::vector<char*> argv;
    std::unique_ptr<detail::ProcessEnvironment> env;
    std::map<int, UINT32> aux;
    int priority = 0;
    size_t stackSize = 0;
    int options = 0;
    int taskOptions = 0;
    // Guarded by the registry's mutex.
    TASK_ID initTask = 0;
    int state = RTP_STATE_LOADING;
    bool ending = false;
    int exitStatus = 0;
    int loadError = 0; // non-zero: the image never started
};

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    // Records are never freed, so that descriptions handed out stay valid.
    std::map<RTP_ID, Rtp*> rtps;
    // Processes whose image never started; their initial task may still be
    // ending when the spawn has failed.
    std::vector<Rtp*> failed;
    RTP_ID nextId = 1;
    // Each with the program that added it.
    std::vector<std::pair<RtpDeleteHook, int>> hooks;
    std::map<int, UINT32> aux{{RTP_AUX_PAGE_SIZE, kRtpDefaultPageSize},
                              {RTP_AUX_HEAP_INITIAL_SIZE, kRtpDefaultHeapInitialSize},
                              {RTP_AUX_ALLOC_ALIGN, kRtpDefaultAllocAlign}};
};

Registry& registry()
{
    static Registry* r = new Registry;
    return *r;
}

Rtp* rtpFind(RTP_ID id)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().rtps.find(id);
    return it == registry().rtps.end() ? nullptr : it->second;
}

std::vector<TASK_ID> programTasks(RTP_ID id)
{
    std::vector<TASK_ID> ids(256);
    int n = 0;
    while ((n = taskIdListGet(ids.data(), static_cast<int>(ids.size()))) == static_cast<int>(ids.size())) {
        ids.resize(ids.size() * 2);
    }
    std::vector<TASK_ID> mine;
    for (int i = 0; i < n; ++i) {
        TASK_DESC desc{};
        if (taskInfoGet(ids[i], &desc) == OK && desc.td_rtpId == id) {
            mine.push_back(ids[i]);
        }
    }
    return mine;
}

// Applies `action` to every other task of the process, again and again
// until no new one appears (a task may spawn another meanwhile).
void forOtherTasks(RTP_ID id, void (*action)(TASK_ID))
{
    TASK_ID self = taskIdSelf();
    std::set<TASK_ID> done{self};
    for (bool found = true; found;) {
        found = false;
        for (TASK_ID tid : programTasks(id)) {
            if (done.insert(tid).second) {
                action(tid);
                found = true;
            }
        }
    }
}

// Deletes what the ended process left in the platform, as the board does:
// nothing of its code runs again (hooks, handlers, timers, watchdogs) and
// its objects, descriptors and regions go. Its tasks have ended already;
// the kernel's own objects are untouched.
void reclaimProgram(Rtp& rtp)
{
    RTP_ID id = rtp.id;
    detail::taskProgramHooksRemove(id);
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        std::erase_if(registry().hooks, [id](const auto& hook) { return hook.second == id; });
    }
    detail::signalProgramEnded(id);
    detail::timerProgramEnded(id);
    detail::namedProgramEnded(id);
    detail::programObjectsReclaim(id);
    detail::ioProgramEnded(id);
    detail::sdProgramEnded(id);
    // Its strings go; what still runs on the ending task reads it empty.
    rtp.env = std::make_unique<detail::ProcessEnvironment>(nullptr);
}

// First caller wins; the others are told false.
bool endProcess(Rtp& rtp, int status)
{
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        if (rtp.ending) {
            return false;
        }
        rtp.ending = true;
        rtp.exitStatus = status;
    }
    forOtherTasks(rtp.id, detail::taskEndSafe);
    reclaimProgram(rtp);
    std::vector<std::pair<RtpDeleteHook, int>> hooks;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        rtp.state = RTP_STATE_ENDED;
        hooks = registry().hooks;
        registry().changed.notify_all();
    }
    for (const auto& hook : hooks) {
        hook.first(rtp.id, status);
    }
    return true;
}

void loadFailed(Rtp& rtp, const std::string& error)
{
    fprintf(stderr, "rtpSpawn: %s: %s\n", rtp.path.c_str(), error.c_str());
    forOtherTasks(rtp.id, detail::taskEndSafe);
    std::lock_guard<std::mutex> lock(registry().mutex);
    rtp.loadError = S_rtpLoader_INVALID_FILE;
    registry().changed.notify_all();
}

// Builds the image's static objects; its main, or null when the load
// failed. A stop or end of the task waits until the process runs: until
// then the host's loader may be locked, and the spawn waits.
ImageMain loadImage(Rtp& rtp)
{
    detail::ImageLoadSection loading;
    std::string error;
    void* handle = detail::imageLoad(rtp.hostPath, error);
    auto main = handle != nullptr ? reinterpret_cast<ImageMain>(detail::imageSymbol(handle, "main")) : nullptr;
    if (main == nullptr) {
        loadFailed(rtp, handle != nullptr ? "the image has no main" : error);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(registry().mutex);
    rtp.state = RTP_STATE_RUNNING;
    registry().changed.notify_all();
    return main;
}

// The process's initial task: loads the image, then runs main; its return
// ends the process as exit does.
int rtpStart(_Vx_usr_arg_t arg, ...)
{
    Rtp& rtp = *reinterpret_cast<Rtp*>(arg);
    ImageMain main = loadImage(rtp);
    if (main == nullptr) {
        return ERROR;
    }
    int status = main(static_cast<int>(rtp.args.size()), rtp.argv.data(), rtp.env->Initial());
    endProcess(rtp, status);
    return 0;
}

Rtp* newRtp(const char* path, const std::string& hostPath, const char* argv[], const char* envp[])
{
    auto* rtp = new Rtp;
    rtp->path = path;
    rtp->hostPath = hostPath;
    if (argv == nullptr) {
        rtp->args.emplace_back(path);
    }
    for (const char** a = argv; a != nullptr && *a != nullptr; ++a) {
        rtp->args.emplace_back(*a);
    }
    for (std::string& a : rtp->args) {
        rtp->argv.push_back(a.data());
    }
    rtp->argv.push_back(nullptr);
    rtp->env = std::make_unique<detail::ProcessEnvironment>(envp);
    return rtp;
}

// "/romfs/runixo.vxe" runs as "irunixo".
std::string initTaskName(const std::string& path)
{
    std::string name = path.substr(path.rfind('/') + 1);
    return "i" + name.substr(0, name.find('.'));
}

Rtp* callerRtp()
{
    int program = detail::currentProgram();
    return program == 0 ? nullptr : rtpFind(program);
}

} // namespace

RTP_ID rtpSpawn(const char* path, const char* argv[], const char* envp[], int priority, size_t uStackSize, int options,
                int taskOptions)
{
    if (path == nullptr) {
        return errorWith(S_objLib_OBJ_INVALID_ARGUMENT);
    }
    if (priority < kTaskPriorityMin || priority > kTaskPriorityMax) {
        return errorWith(S_taskLib_ILLEGAL_PRIORITY);
    }
    std::string hostPath;
    if (!detail::imageHostPath(path, hostPath)) {
        return errorWith(S_rtpLoader_INVALID_FILE);
    }
    Rtp* rtp = newRtp(path, hostPath, argv, envp);
    rtp->priority = priority;
    rtp->stackSize = uStackSize;
    rtp->options = options;
    rtp->taskOptions = taskOptions;
    {
        std::lock_guard<std::mutex> lock(registry().mutex);
        rtp->id = registry().nextId++;
        rtp->aux = registry().aux;
        registry().rtps[rtp->id] = rtp;
    }
    std::string name = initTaskName(rtp->path);
    detail::SpawnRequest request{name.c_str(),
                                 priority,
                                 taskOptions,
                                 uStackSize,
                                 reinterpret_cast<FUNCPTR>(rtpStart),
                                 {reinterpret_cast<_Vx_usr_arg_t>(rtp)},
                                 rtp->id,
                                 0}; // a new process runs on any core until it binds itself
    TASK_ID tid = detail::spawnTask(request);
    std::unique_lock<std::mutex> lock(registry().mutex);
    if (tid == TASK_ID_ERROR) {
        registry().rtps.erase(rtp->id);
        delete rtp;
        return RTP_ID_ERROR; // errno from the task spawn
    }
    rtp->initTask = tid;
    registry().changed.wait(lock, [rtp] { return rtp->state != RTP_STATE_LOADING || rtp->loadError != 0; });
    if (rtp->loadError != 0) {
        registry().rtps.erase(rtp->id);
        registry().failed.push_back(rtp);
        return errorWith(rtp->loadError);
    }
    return rtp->id;
}

STATUS rtpDelete(RTP_ID id, int /*options*/, int status)
{
    Rtp* rtp = rtpFind(id);
    if (rtp == nullptr) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    if (!endProcess(*rtp, status)) {
        return errorWith(S_objLib_OBJ_DELETED);
    }
    if (detail::tcbSelf().rtpId == id) {
        detail::taskEndSafe(taskIdSelf());
    }
    return OK;
}

STATUS rtpTaskAllStop(RTP_ID id)
{
    if (rtpFind(id) == nullptr) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    forOtherTasks(id, detail::taskStopSafe);
    if (detail::tcbSelf().rtpId == id) {
        detail::taskStopSafe(taskIdSelf());
    }
    return OK;
}

STATUS rtpInfoGet(RTP_ID id, RTP_DESC* desc)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto it = registry().rtps.find(id);
    if (it == registry().rtps.end() || desc == nullptr) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    const Rtp& rtp = *it->second;
    *desc = RTP_DESC{rtp.id,       rtp.path.c_str(), rtp.state,   rtp.exitStatus, rtp.initTask,
                     rtp.priority, rtp.stackSize,    rtp.options, rtp.taskOptions};
    return OK;
}

int rtpIdListGet(RTP_ID ids[], int maxIds)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    int n = 0;
    for (auto it = registry().rtps.begin(); it != registry().rtps.end() && n < maxIds; ++it) {
        ids[n++] = it->first;
    }
    return n;
}

RTP_ID rtpIdSelf() { return detail::tcbSelf().rtpId; }

STATUS rtpIoTableSizeSet(RTP_ID id, int size)
{
    if (rtpFind(id) == nullptr) {
        return errorWith(S_objLib_OBJ_ID_ERROR);
    }
    return detail::ioProgramTableSizeSet(id, size);
}

STATUS rtpDeleteHookAdd(RtpDeleteHook hook)
{
    if (hook == nullptr) {
        return errorWith(S_objLib_OBJ_INVALID_ARGUMENT);
    }
    int program = detail::currentProgram();
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().hooks.emplace_back(hook, program);
    return OK;
}

STATUS rtpDeleteHookDelete(RtpDeleteHook hook)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto& hooks = registry().hooks;
    auto it = std::find_if(hooks.begin(), hooks.end(), [hook](const auto& h) { return h.first == hook; });
    if (it == hooks.end()) {
        return errorWith(S_objLib_OBJ_NOT_FOUND);
    }
    hooks.erase(it);
    return OK;
}

void rtpExit(int status)
{
    RTP_ID id = detail::tcbSelf().rtpId;
    if (id == 0) {
        exit(status);
    }
    if (Rtp* rtp = rtpFind(id)) {
        endProcess(*rtp, status);
    }
    // Called while the image's static objects are being built, this leaves
    // the host's loader locked: no further image can be loaded.
    detail::taskEndSelf();
}

const char* rtpEnvGet(const char* name)
{
    Rtp* rtp = callerRtp();
    return rtp != nullptr ? rtp->env->Get(name) : getenv(name);
}

int rtpEnvSet(const char* name, const char* value, int overwrite)
{
    Rtp* rtp = callerRtp();
    return rtp != nullptr ? rtp->env->Set(name, value, overwrite) : setenv(name, value, overwrite);
}

int rtpEnvUnset(const char* name)
{
    Rtp* rtp = callerRtp();
    return rtp != nullptr ? rtp->env->Unset(name) : unsetenv(name);
}

int rtpEnvPut(char* string)
{
    Rtp* rtp = callerRtp();
    return rtp != nullptr ? rtp->env->Put(string) : putenv(string);
}

STATUS rtpAuxValueSet(int key, UINT32 value)
{
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().aux[key] = value;
    return OK;
}

STATUS rtpAuxValueGet(int key, UINT32* value)
{
    Rtp* rtp = callerRtp();
    if (rtp == nullptr || value == nullptr || rtp->aux.count(key) == 0) {
        return errorWith(S_objLib_OBJ_NOT_FOUND);
    }
    *value = rtp->aux.at(key);
    return OK;
}

} // namespace vx
