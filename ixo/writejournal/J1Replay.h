// The write journal's replay tags: what of the host's journalled writes is
// still to reach the disks. Here it answers whether any journal data
// remains, and none is held.
// TODO(writejournal): the tags, their cache and the replay.
#pragma once

class J1Replay {
public:
    static J1Replay* GetInstance();

    // True when no journal data remains.
    bool isClean(bool);

private:
    J1Replay() = default;
};
