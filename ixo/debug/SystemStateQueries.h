// What the layers below the system manager ask of its state: whether a
// disk pack is loaded and whether it is held read-only (standby is the
// base's question, `BaseHooks::inStandby`). The system manager gives the
// answers when the process image is loaded; in a program without it no
// pack is loaded and nothing is read-only.
#pragma once

struct SystemStateQueries {
    bool (*diskPackLoaded)();
    bool (*readOnlyMode)();
};

// Every slot must be set.
void SetSystemStateQueries(const SystemStateQueries& queries);

bool systemDiskPackLoaded();
bool systemReadOnlyMode();
