// The pool zones tests' hands on a pool: the zone the parser is reading,
// the request queue of its thread (swapped for one the test reads), and
// the counts and runs a zone's moves change.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "ixo/clustermanager/ClusterManager.h"
#include "platform/vx/msgQLib.h"

class PoolZonesProbe {
public:
    using Pool = ClusterManager::ClusterPool;

    static void SetParsingZone(Pool& pool, UINT32 zone)
    {
        LockObject::ExclusiveLockInstance hold(&pool.m_state_lock);
        pool.m_parsing_zone = zone;
    }
    static UINT32 TrimmingZone(const Pool& pool) { return pool.m_trimming_zone; }
    static UINT32 AddZoneCount(const Pool& pool) { return pool.m_add_zone_count; }
    static bool UseSmallRuns(const Pool& pool) { return pool.m_use_small_runs; }
    static UINT32 ZoneCount(const Pool& pool) { return pool.m_zonespace_bitmap.ZoneCount(); }
    static bool SpaceBit(const Pool& pool, UINT32 zone) { return pool.m_zonespace_bitmap.SpaceBit(zone); }
    static bool ZoneBit(const Pool& pool, UINT32 zone) { return pool.m_zonespace_bitmap.ZoneBit(zone); }
    // Where the space bit of the zone is kept: the metadata zone and the
    // byte offset of its sector there.
    static UINT32 MetadataZone(const Pool& pool) { return pool.m_zonespace_bitmap.MetadataZone(); }
    static UINT32 SpaceBitOffset(const Pool& pool, UINT32 zone)
    {
        const ZoneSpaceBitmap& bitmap = pool.m_zonespace_bitmap;
        return bitmap.PoolOffset() + bitmap.BitmapLength() +
               ZoneSpaceBitmap::kSectorBytes * (zone / ZoneSpaceBitmap::kZonesPerSector);
    }

    // The free runs the pool holds of one zone.
    static std::vector<ClusterRun> RunsOf(Pool& pool, UINT32 zone)
    {
        LockObject::ExclusiveLockInstance hold(&pool.m_state_lock);
        std::vector<ClusterRun> runs;
        for (const FreeRunBucket& bucket : pool.m_free_runs) {
            for (const ClusterRun& run : bucket) {
                if (run.startCluster.zone == zone) {
                    runs.push_back(run);
                }
            }
        }
        return runs;
    }

    static void Evict(Pool& pool, std::optional<UINT32> zone)
    {
        LockObject::ExclusiveLockInstance hold(&pool.m_state_lock);
        pool.EvictClustersInOneOrAllZones(zone);
    }

    // Returns once the pool's thread has served every request sent before:
    // a request it does not know is queued behind them, and is taken only
    // once the ones before it are done.
    static void Settle(Pool& pool)
    {
        const ClusterManager::CMREQUEST marker{7, 0, 0, 0, 0};
        ASSERT_EQ(vx::msgQSend(pool.mqCM, reinterpret_cast<const char*>(&marker), sizeof marker, WAIT_FOREVER,
                               vx::MSG_PRI_NORMAL),
                  OK);
        // Until the thread waits again: a queue swapped in before then would
        // be the one it reads next.
        while (!vx::msgQHandled(pool.mqCM)) {
            vx::taskDelay(1);
        }
    }

    // While it lives, what is sent to the pool's thread waits in a queue
    // of the test's, unread.
    class CapturedQueue {
    public:
        explicit CapturedQueue(Pool& pool)
            : mPool(pool), mOwn(pool.mqCM),
              mCaptured(vx::msgQCreate(16, sizeof(ClusterManager::CMREQUEST), vx::MSG_Q_PRIORITY))
        {
            mPool.mqCM = mCaptured;
        }
        ~CapturedQueue()
        {
            mPool.mqCM = mOwn;
            vx::msgQDelete(mCaptured);
        }
        CapturedQueue(const CapturedQueue&) = delete;
        CapturedQueue& operator=(const CapturedQueue&) = delete;

        // What was sent, oldest first, taken off the queue.
        std::vector<ClusterManager::CMREQUEST> Take()
        {
            std::vector<ClusterManager::CMREQUEST> sent;
            ClusterManager::CMREQUEST request{};
            while (vx::msgQReceive(mCaptured, reinterpret_cast<char*>(&request), sizeof request, NO_WAIT) ==
                   static_cast<int>(sizeof request)) {
                sent.push_back(request);
            }
            return sent;
        }

    private:
        Pool& mPool;
        MSG_Q_ID mOwn;
        MSG_Q_ID mCaptured;
    };
};
