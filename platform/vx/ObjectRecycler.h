// Type-stable storage for the platform's objects (semaphores, message
// queues, watchdogs). Memory of a deleted object is never returned to the
// heap: it waits in a quarantine and is reused later. A stale id therefore
// always points at an object of its own type, which reads as deleted,
// instead of at freed memory, and a task still leaving a deleted object's
// wait may touch it safely.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

namespace vx::detail {

template <class T, size_t kQuarantine = 256>
class ObjectRecycler {
public:
    static T* acquire()
    {
        State& s = state();
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.free.size() > kQuarantine) {
                T* object = s.free.front();
                s.free.pop_front();
                return object;
            }
        }
        return new T;
    }

    static void release(T* object)
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.free.push_back(object);
    }

private:
    struct State {
        std::mutex mutex;
        std::deque<T*> free; // oldest first
    };
    static State& state()
    {
        static State* s = new State;
        return *s;
    }
};

} // namespace vx::detail
