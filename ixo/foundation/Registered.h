// The one implementation of an interface that a higher layer registers at
// its start-up, for a lower layer that may not include it. The interface is
// a class whose own virtual functions are the defaults: they answer until
// an implementation is registered, and in a program without that layer.
#pragma once

#include <atomic>
#include <new>

template <class Interface>
class Registered {
public:
    // Replaces any earlier registration, which it answers; null goes back
    // to the defaults.
    static Interface* Set(Interface* implementation)
    {
        return slot().exchange(implementation, std::memory_order_acq_rel);
    }

    // Puts `replaced` back, if `implementation` is still the registered one.
    static void Withdraw(Interface* implementation, Interface* replaced)
    {
        slot().compare_exchange_strong(implementation, replaced, std::memory_order_acq_rel);
    }

    // One atomic load once an implementation is registered.
    static Interface& Get()
    {
        Interface* implementation = slot().load(std::memory_order_acquire);
        return implementation != nullptr ? *implementation : defaults();
    }

private:
    // Constant-initialised: set and read safely from file-scope constructors.
    static std::atomic<Interface*>& slot()
    {
        static constinit std::atomic<Interface*> registered{nullptr};
        return registered;
    }
    // Never destroyed, and never on the heap: threads may still ask while
    // the process exits, and from paths that must not allocate.
    static Interface& defaults()
    {
        alignas(Interface) static unsigned char storage[sizeof(Interface)];
        static Interface* const none = new (storage) Interface;
        return *none;
    }
};
