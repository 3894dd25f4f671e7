// A counter of how often keys occur that holds at most a fixed number of
// keys. Once it is full a new key gets in only by chance: the chance starts
// at one and halves each time it is taken, and each time the held counts
// are cut by random amounts that grow as the chance shrinks, so keys that
// stopped occurring make room for new ones while the frequent ones stay.
#pragma once

#include <cstdlib>
#include <functional>
#include <map>

#include "ixo/foundation/Assert.h"
#include "ixo/memory/SlabSTLAllocator.h"
#include "platform/vx/vxTypes.h"

template <class T>
class FrequentFinder {
public:
    // Any uniform source of non-negative numbers serves.
    using Random = int (*)();
    using Counts = std::map<T, UINT64, std::less<T>, SlabSTLAllocator<std::pair<const T, UINT64>>>;

    explicit FrequentFinder(UINT32 maxSize, Random random = ::rand) : maxSize(maxSize), mRandom(random) {}
    FrequentFinder(const FrequentFinder&) = delete;
    FrequentFinder& operator=(const FrequentFinder&) = delete;

    // Counts one occurrence of the key; a full counter may drop it.
    void add(const T& key)
    {
        const auto found = counts.find(key);
        if (found != counts.end()) {
            ++found->second;
            return;
        }
        if (counts.size() < maxSize || makeRoom()) {
            addToMap(key);
        }
    }

    // The key with the highest count, the first in key order among equal
    // counts; null when no key is held.
    const typename Counts::value_type* mostFrequent() const
    {
        const typename Counts::value_type* best = nullptr;
        for (const auto& held : counts) {
            IXO_ASSERT_CMP("it->second", held.second, !=, "0", UINT64{0});
            if (best == nullptr || held.second > best->second) {
                best = &held;
            }
        }
        return best;
    }

    // Inserts the key with count 1 unless it is held (its count stays), and
    // returns its position. A full counter is a broken invariant: it
    // inserts nothing and returns the key's position or the end.
    typename Counts::iterator addToMap(const T& key)
    {
        if (counts.size() >= maxSize) {
            IXO_ASSERT_CMP("counts.size()", static_cast<UINT32>(counts.size()), <, "maxSize", maxSize);
            return counts.find(key);
        }
        return counts.emplace(key, 1).first;
    }

    const Counts& Held() const { return counts; }
    UINT32 Divisor() const { return divisor; }

private:
    bool chance(UINT32 oneIn) const { return static_cast<UINT32>(mRandom()) % oneIn == 0; }

    // A full counter: by a chance of one in the divisor, halves the next
    // chance and thins the counts; true when that removed a key.
    bool makeRoom()
    {
        if (!chance(divisor)) {
            return false;
        }
        if (divisor * 2 > divisor) {
            divisor *= 2;
        }
        return thin();
    }

    bool thin()
    {
        bool removed = false;
        for (auto held = counts.begin(); held != counts.end();) {
            if (cutCount(held->second)) {
                held = counts.erase(held);
                removed = true;
            } else {
                ++held;
            }
        }
        return removed;
    }

    // True when the count reached 0.
    bool cutCount(UINT64& count) const
    {
        if (!(static_cast<UINT32>(mRandom()) & 1)) {
            return false;
        }
        do {
            --count;
        } while (count != 0 && !chance(divisor));
        return count == 0;
    }

    const UINT32 maxSize;
    UINT32 divisor = 1;
    Counts counts;
    const Random mRandom;
};
