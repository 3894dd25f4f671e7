// Objects reached by a public name ("/commandsem", "/qvToRtpQ"): the open
// rules shared by named semaphores and message queues. Each open counts;
// an object goes once it is both unreachable by name (unlinked, or opened
// with OM_DELETE_ON_LAST_CLOSE by its creator) and no longer open. A process
// that ends closes what it opened; what it created goes with it unless
// another program still has it open, which keeps it for the kernel.
#pragma once

#include <functional>
#include <string>

#include "platform/vx/ObjectOwner.h"
#include "platform/vx/objLib.h"
#include "platform/vx/vxTypes.h"

namespace vx::detail {

class NamedObject : public OwnedObject {
public:
    // Deletes the object as its own delete call would.
    virtual void destroyNamed() = 0;
    void reclaim() override;

protected:
    ~NamedObject() = default;
    // A newly made object has no name.
    void resetName();

private:
    friend NamedObject* namedOpen(const char*, ObjKind, int, const std::function<NamedObject*()>&,
                                  const std::function<bool(NamedObject*)>&);
    friend STATUS namedClose(NamedObject*);
    friend STATUS namedUnlink(const char*, ObjKind);
    friend void namedForget(NamedObject*);
    friend void namedProgramEnded(int);

    std::string mName;
    int mOpens = 0;
    bool mDeleteOnLastClose = false;
    bool mUnlinked = false;
};

// Opens `name`: the existing object when `matches` accepts it, else (with
// OM_CREATE) a new one from `create`. Null with errno set on failure.
NamedObject* namedOpen(const char* name, ObjKind kind, int mode, const std::function<NamedObject*()>& create,
                       const std::function<bool(NamedObject*)>& matches);
STATUS namedClose(NamedObject* object);
STATUS namedUnlink(const char* name, ObjKind kind);
// Drops the object's name, if it has one: it is being deleted.
void namedForget(NamedObject* object);
// Closes every open the ended program still holds.
void namedProgramEnded(int rtpId);

} // namespace vx::detail
