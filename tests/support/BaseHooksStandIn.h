// The layers above the base as the base's tests stand them in: a scope
// that replaces entries of the BaseHooks table and puts the table back
// when it ends, and the kernel's register device, kept open as the system
// manager keeps it.
#pragma once

#include <fcntl.h>

#include <functional>

#include "abi/objectNames.h"
#include "ixo/foundation/BaseHooks.h"
#include "platform/vx/ioLib.h"

namespace basetest {

class HooksScope {
public:
    // `change` edits a copy of the table in force.
    explicit HooksScope(const std::function<void(BaseHooks&)>& change) : mSaved(baseHooks())
    {
        BaseHooks hooks = mSaved;
        change(hooks);
        setBaseHooks(hooks);
    }
    ~HooksScope() { setBaseHooks(mSaved); }
    HooksScope(const HooksScope&) = delete;
    HooksScope& operator=(const HooksScope&) = delete;

private:
    BaseHooks mSaved;
};

// The register device behind the time base's task accounting, opened once
// per program; the table's entry for good.
inline void useRegisterDevice()
{
    static const int fd = vx::open(zelko::abi::kIxoRegisterDeviceName, O_RDWR);
    BaseHooks hooks = baseHooks();
    hooks.registerDevice = [] { return fd; };
    setBaseHooks(hooks);
}

} // namespace basetest
