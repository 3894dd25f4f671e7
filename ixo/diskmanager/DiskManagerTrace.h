// The disk manager's trace switches (group "dm"), shared by the disk
// manager's and the disk queues' files.
#pragma once

#include "ixo/foundation/Trace.h"

extern Trace DMTraceVrblFlow;
extern Trace DMTraceVrbmFlow;
extern Trace DMTraceVrbhFlow;
extern Trace DMTraceErrorFlow;
extern Trace DMTraceInfoAll;
extern Trace DMTraceVrbhRead;
extern Trace DMTraceVrbhWrite;

// Starts a disk-manager message with the file's name and the line.
#define DM_TRACE(trace) ((trace) << "DiskManager:" << __LINE__ << ' ')
