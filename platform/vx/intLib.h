// Interrupts. Device models raise interrupt lines; the routines connected to
// a line run in interrupt context on the platform's interrupt thread, one at
// a time, as they do on the board's first core (or, for a line raised with
// intRaiseHere or intLevelSetHere, on the raising thread: see there). A line is delivered only
// while it is enabled and has a routine: until then it stays pending.
// intLock keeps every handler out: handlers run holding the same lock.
#pragma once

#include "platform/vx/errnoLib.h"
#include "platform/vx/vxTypes.h"

// An interrupt vector is named by its number, as on the board.
inline VOIDFUNCPTR* INUM_TO_IVEC(int number) { return reinterpret_cast<VOIDFUNCPTR*>(number); }
inline int IVEC_TO_INUM(VOIDFUNCPTR* vector) { return static_cast<int>(reinterpret_cast<intptr_t>(vector)); }

namespace vx {

// Vectors 0-255 are the SoC's interrupt lines; the vendor's cause connectors
// use the numbers above them.
constexpr int kIntVectorCount = 512;

constexpr int M_intLib = 54;
constexpr int S_intLib_NOT_ISR_CALLABLE = errnoModule(M_intLib, 1);
constexpr int S_intLib_INVALID_VECTOR = errnoModule(M_intLib, 2);

// Adds `routine` to the vector's chain; it is called as routine(parameter).
// Connecting the same routine and parameter twice adds it once.
[[nodiscard]] STATUS intConnect(VOIDFUNCPTR* vector, VOIDFUNCPTR routine, _Vx_usr_arg_t parameter);
STATUS intDisconnect(VOIDFUNCPTR* vector, VOIDFUNCPTR routine, _Vx_usr_arg_t parameter);
STATUS intEnable(int level);
STATUS intDisable(int level);
BOOL intContext();

// Nests: each intLock returns the key that intUnlock takes to restore the
// state before it.
int intLock();
void intUnlock(int key);

// The device-model side of a line. An edge stays pending (once, however
// often raised) until delivered; a level is delivered again and again for
// as long as it is asserted.
void intRaise(int vector);
void intLevelSet(int vector, BOOL asserted);
// A level as a cause register latches it: an assertion while the line is
// enabled and has a routine is delivered at least once, even when the level
// is gone before the interrupt thread reaches the line (it delivers lower
// vectors first). One that comes and goes while the line is closed is not.
void intLevelLatch(int vector, BOOL asserted);
// An edge raised by a model that holds none of its own locks. While the
// interrupt thread idles, and the raising thread could take an interrupt
// (it is neither in interrupt context nor inside intLock or an ISR
// spinlock), the line's
// routines run on the raising thread at once, as an interrupt that it took,
// one at a time with all other handlers and with its errno kept: a host
// thread's wake-up would otherwise come before every delivery. Otherwise as
// intRaise.
void intRaiseHere(int vector);
// A level told by a model that holds none of its own locks: an assertion
// runs the line's routines on the telling thread as intRaiseHere does; the
// interrupt thread calls them again while the level stays asserted after.
// The model tells every later change of the level (the routines' own
// included) with this or intLevelSet.
void intLevelSetHere(int vector, BOOL asserted);

} // namespace vx
