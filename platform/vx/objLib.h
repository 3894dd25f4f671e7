// One registry of public object names ("/commandsem", "/usbCmdResp") shared
// by every kind of named object: semaphores, message queues and shared-data
// regions. A name belongs to one object at a time, whatever its kind.
#pragma once

#include "platform/vx/vxTypes.h"

namespace vx {

enum class ObjKind { Semaphore, MsgQueue, SharedData, Other };

// Open modes of the named-object open calls (sdOpen, msgQOpen, semOpen).
constexpr int OM_CREATE = 0x10000000;               // create the object when the name is free
constexpr int OM_EXCL = 0x20000000;                 // with OM_CREATE: fail when the name is taken
constexpr int OM_DELETE_ON_LAST_CLOSE = 0x40000000; // the creator's open: delete at the last close

namespace detail {
// Adds `object` under `name`; fails (S_objLib_OBJ_NAME_CLASH) when taken.
STATUS objNameAdd(const char* name, ObjKind kind, void* object);
// The object named `name` of kind `kind`, or null.
void* objNameFind(const char* name, ObjKind kind);
// Removes the name if it still names `object`.
void objNameRemove(const char* name, const void* object);
} // namespace detail

} // namespace vx
