#include "ixo/metajournal/J2Handles.h"

#include <mutex>
#include <vector>

#include "ixo/foundation/Assert.h"
#include "ixo/foundation/TimeBase.h"

namespace j2handles {

namespace {

// The low half of a handle indexes the table, the high half names the run:
// every journalette full of one-sector writes, and a list per set, fit
// below the index's limit.
constexpr UINT32 kIndexBits = 16;
constexpr UINT32 kMaxEntries = (1U << kIndexBits) - 1;

struct Entry {
    UINT32 handle = 0;
    void* address = nullptr;
};

class Table {
public:
    Table() : mRun(static_cast<UINT32>((getTimebase() ^ (getTimebase() >> kIndexBits)) & 0xFFFF) | 1U), mEntries(1) {}

    UINT32 put(void* address)
    {
        std::lock_guard<std::mutex> hold(mLock);
        UINT32 index = 0;
        if (!mFree.empty()) {
            index = mFree.back();
            mFree.pop_back();
        } else {
            IXO_ASSERT_CMP("entries", mEntries.size(), <=, "kMaxEntries", size_t(kMaxEntries));
            index = static_cast<UINT32>(mEntries.size());
            mEntries.emplace_back();
        }
        mEntries[index] = {(mRun << kIndexBits) | index, address};
        return mEntries[index].handle;
    }

    void* take(UINT32 handle)
    {
        const UINT32 index = handle & kMaxEntries;
        std::lock_guard<std::mutex> hold(mLock);
        if (handle == 0 || index >= mEntries.size() || mEntries[index].handle != handle) {
            return nullptr;
        }
        void* address = mEntries[index].address;
        mEntries[index] = {};
        mFree.push_back(index);
        return address;
    }

private:
    const UINT32 mRun;
    std::mutex mLock;
    // Entry 0 is never given: handle 0 stands for none.
    std::vector<Entry> mEntries;
    std::vector<UINT32> mFree;
};

Table& table()
{
    // Never destroyed: spills may still run while the process exits.
    static Table* const instance = new Table;
    return *instance;
}

} // namespace

UINT32 put(void* address) { return address == nullptr ? 0 : table().put(address); }

void* take(UINT32 handle) { return table().take(handle); }

} // namespace j2handles
