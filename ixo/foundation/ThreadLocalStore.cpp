#include "ixo/foundation/ThreadLocalStore.h"

#include <mutex>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/qvAtomic.h"
#include "platform/vx/taskLib.h"

namespace {

thread_local QV_ATOMIC32 tCachedTaskId = 0;

constexpr INT32 kInitialRecord[ThreadLocalStore::kWords] = {0, 0, -1, 0, 0, 0};

// Records outlive their threads, so they are carved from chunks that stay
// reachable for the life of the process.
struct RecordChunk {
    static constexpr int kRecords = 256;
    INT32 records[kRecords][ThreadLocalStore::kWords];
    int used = 0;
    RecordChunk* previous = nullptr;
};

INT32* newRecord()
{
    static std::mutex* lock = new std::mutex;
    static RecordChunk* chunk = nullptr;
    std::lock_guard<std::mutex> guard(*lock);
    if (chunk == nullptr || chunk->used == RecordChunk::kRecords) {
        RecordChunk* fresh = new RecordChunk;
        fresh->previous = chunk;
        chunk = fresh;
    }
    return chunk->records[chunk->used++];
}

} // namespace

ThreadLocalStore* ThreadLocalStore::GetInstance()
{
    static ThreadLocalStore instance;
    return &instance;
}

INT32* ThreadLocalStore::MakeRecord()
{
    GetInstance();
    mStore = newRecord();
    for (int i = 0; i < kWords; ++i) {
        mStore[i] = kInitialRecord[i];
    }
    return mStore;
}

INT32 ThreadLocalStore::GetCpuIndex()
{
    INT32* record = Record();
    if (record[kCpuIndexWord] != -1) {
        return record[kCpuIndexWord];
    }
    vx::TASK_DESC desc{};
    (void)vx::taskInfoGet(vx::taskIdSelf(), &desc); // the caller's own task is always there
    INT32 cpu = desc.td_cpuIndex;
    if (cpu > 3) {
        cpu &= 3;
    }
    record[kCpuIndexWord] = cpu;
    return cpu;
}

int tlsTaskIdSelf()
{
    QV_ATOMIC32* word = &tCachedTaskId;
    if (atomicPointerIsBad(word)) {
        atomicReportBadGet32(__FILE__, __LINE__);
        return vx::taskIdSelf();
    }
    int id = static_cast<int>(qvAtomicGet32(word));
    if (id != 0) {
        return id;
    }
    id = vx::taskIdSelf();
    IXO_ASSERT_CMP("taskId", id, !=, "0", 0);
    qvAtomicSet32(word, static_cast<unsigned long>(id));
    return id;
}
