// The write journal's replay tags: what of the host's journalled writes is
// still to reach the disks. Here it answers whether any journal data
// remains; the tags, their cache and the replay come with the write journal,
// and until then none is held.
#pragma once

class J1Replay {
public:
    static J1Replay* GetInstance();

    // True when no journal data remains.
    bool isClean(bool);

private:
    J1Replay() = default;
};
