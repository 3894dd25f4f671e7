#include "ixo/writejournal/J1Replay.h"

J1Replay* J1Replay::GetInstance()
{
    // Never destroyed: the shutdown paths may still ask while the process exits.
    static J1Replay* instance = new J1Replay;
    return instance;
}

// TODO(writejournal): look for journal data left in the tags.
bool J1Replay::isClean(bool) { return true; }

StatusCode J1Replay::flushIfNeeded(bool, bool) { return StatusCode::Success; }
