// The answers the system manager gives the layers below it, which cannot
// include it: its state, its event logs, where the logs keep their areas
// and what they ask of the managers that face the host. Installed when the
// system manager is built, before anything below can ask.
#pragma once

void installSystemHooks();
