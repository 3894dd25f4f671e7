// The kernel shell calls every routine through one word-argument form; a
// routine of any signature is registered through this cast.
#pragma once

#include <cstddef>

#include "platform/vx/shellLib.h"
#include "platform/vx/vxTypes.h"

template <typename Routine>
FUNCPTR shellRoutine(Routine routine)
{
    return reinterpret_cast<FUNCPTR>(reinterpret_cast<void (*)()>(routine));
}

// Adds the topic and every command under it; both may be there already.
template <size_t N>
void shellCommandsAdd(const char* topic, const char* description, const vx::SHELL_CMD (&commands)[N])
{
    vx::shellCmdTopicAdd(topic, description);
    for (const vx::SHELL_CMD& command : commands) {
        vx::shellCmdAdd(topic, &command);
    }
}
