// The write journal's replay tags: what of the host's journalled writes is
// still to reach the disks. Here it answers whether any journal data
// remains, and none is held.
// TODO(writejournal): the tags, their cache and the replay.
#pragma once

#include "ixo/foundation/StatusCode.h"

class J1Replay {
public:
    static J1Replay* GetInstance();

    // True when no journal data remains.
    bool isClean(bool);
    // Flushes the disks' write caches and retires the executed replay
    // tags; ignoreFullness and ignoreFrequency lift its thresholds.
    // TODO(writejournal): the replay tags; with none there is nothing to retire.
    StatusCode flushIfNeeded(bool ignoreFullness, bool ignoreFrequency);

private:
    J1Replay() = default;
};
