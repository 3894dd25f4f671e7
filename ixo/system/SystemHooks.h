// The answers the system manager gives the debug service and the event
// logs, which cannot include it: its state, its event logs, where the logs
// keep their areas, what they ask of the managers that face the host, and
// the consistency battery's caches and journal flush. Installed when the
// process image is loaded, before main and before any manager exists, so
// that a console command or a failure report at any point of start-up
// finds them; each answer reaches its manager through GetInstance, which
// makes it on first use.
#pragma once

// Installs them (again, for a test that replaced one).
void installSystemHooks();
