// A halt and resume gate for worker threads. Workers stand inside the gate
// while they work and step out of it and back in at each pause point; a
// halt closes the gate once every worker inside has stepped out and keeps
// every worker out until the matching resume. Halts nest: the gate opens
// again when every halt has had its resume, which any thread may give.
#pragma once

#include <string>

#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/ReentrantLockObject.h"

class Pauser {
public:
    Pauser(std::string name, int level);
    // The pauser must be open.
    ~Pauser();
    Pauser(const Pauser&) = delete;
    Pauser& operator=(const Pauser&) = delete;

    // Returns at once while open; waits while halted or while a halt waits.
    void enter();
    void exit();
    // Returns once every worker inside has left, holding the gate closed.
    void halt();
    void resume();
    // Read without a lock: may see a value that is changing.
    UINT32 count() const { return haltCount; }

private:
    std::string name;
    int level;
    // Serialises halt, resume and destruction, across the whole wait of a halt.
    ReentrantLockObject stateLock;
    // Held shared by every worker inside, exclusively while halted.
    LockObject gate;
    UINT32 haltCount = 0;
    // The thread whose halt closed the gate; 0 while open.
    int holder = 0;
};
