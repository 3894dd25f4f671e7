// What the layers below the system manager ask of its state: whether a
// disk pack is loaded, whether it is held read-only, whether the system is
// in standby. The system manager gives the answers when the process image
// is loaded; in a program without it no pack is loaded, nothing is
// read-only and the system is not in standby.
#pragma once

struct SystemStateQueries {
    bool (*diskPackLoaded)();
    bool (*readOnlyMode)();
    bool (*inStandby)();
};

// Every slot must be set.
void SetSystemStateQueries(const SystemStateQueries& queries);

bool systemDiskPackLoaded();
bool systemReadOnlyMode();
bool systemInStandby();
