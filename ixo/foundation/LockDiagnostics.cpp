// The developer views of the lock family: the "LockObject" diagnostic dump
// of every held or contended lock, the console command that prints the
// locks of one name, and the console command that switches bypass mode by
// hand.
#include <cstring>
#include <ostream>

#include "ixo/foundation/ConsoleCommand.h"
#include "ixo/foundation/DiagnosticHandler.h"
#include "ixo/foundation/ExtendingLockObject.h"
#include "ixo/foundation/LockObject.h"
#include "ixo/foundation/ReentrantLockObject.h"

namespace {

constexpr size_t kNameMatchLength = 100;
constexpr unsigned kLockDiagsSafety = 70;

void LockObjectDiags(std::ostream& os)
{
    os << "These are the diags for the LockObjects" << std::endl;
    LockObject::Dump(os, true);
    os << std::endl;
    ReentrantLockObject::Dump(os, true);
    os << std::endl;
    ExtendingLockObject::Dump(os, true);
}

// With the protection mutex held.
template <class Lock>
bool dumpMatchingLocks(std::ostream& out, const char* name)
{
    bool found = false;
    for (Lock& lock : LockObjectBase::RegisteredLocks<Lock>()) {
        if (strncmp(name, lock.GetName(), kNameMatchLength) != 0) {
            continue;
        }
        out << "Match found - dumping lock:" << std::endl << lock;
        found = true;
    }
    return found;
}

int dumpLockHandler(int argc, char** argv, std::ostream& out)
{
    if (argc != 2) {
        out << "Usage: dumpLock <lock name>" << std::endl;
        return -1;
    }
    const char* name = argv[1];
    // Taken even in bypass mode: the registries must not change under the walk.
    Mutex& protection = GetProtectionLock();
    protection.Lock();
    bool found = dumpMatchingLocks<ReentrantLockObject>(out, name);
    found = dumpMatchingLocks<LockObject>(out, name) || found;
    found = dumpMatchingLocks<ExtendingLockObject>(out, name) || found;
    protection.Unlock();
    if (!found) {
        out << "No lock matching the name '" << name << "' was found" << std::endl;
        return -1;
    }
    return 0;
}

int bypassLocksHandler(int argc, char** argv, std::ostream& out)
{
    if (argc != 2) {
        out << "Usage: bypassLocks [true|false]" << std::endl << std::endl;
        return -1;
    }
    const bool on = strncmp(argv[1], "true", 4) == 0;
    out << "Setting lock bypass to " << (on ? "TRUE" : "FALSE") << std::endl;
    LockObjectBase::bypass = on;
    qvMemoryBarrier();
    return 0;
}

DiagnosticHandler lockObjectDiagnostics(LockObjectDiags, "LockObject", kLockDiagsSafety);
ConsoleCommand dumpLockCommand("dumpLock", "dumpLock <lock name> : Dump the state of the specific named lock",
                               dumpLockHandler, "", false);
ConsoleCommand bypassLocksCommand("bypassLocks", "Set/clear bypass locks mode", bypassLocksHandler, "", false);

} // namespace
