// What the layers below the system manager ask of its state: whether a
// disk pack is loaded, whether it is held read-only and whether the host
// may change it (host read-only mode, "hreadonly"; standby is the
// base's question, `BaseHooks::inStandby`). The system manager gives the
// answers when the process image is loaded; in a program without it no
// pack is loaded and nothing is read-only.
#pragma once

struct SystemStateQueries {
    bool (*diskPackLoaded)();
    bool (*readOnlyMode)();
    bool (*hostReadOnlyMode)();
};

// Every slot must be set; the answers replaced come back, for a caller
// that puts them back.
SystemStateQueries SetSystemStateQueries(const SystemStateQueries& queries);

bool systemDiskPackLoaded();
bool systemReadOnlyMode();
bool systemHostReadOnlyMode();
