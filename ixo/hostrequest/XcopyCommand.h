// The EXTENDED COPY parameter list as the unit serves it: two target
// descriptors naming the LUNs and one block-to-block segment; whatever else
// the list holds is not read.
#pragma once

#include <iosfwd>

#include "ixo/foundation/StatusCode.h"
#include "ixo/writejournal/XcopyRequest.h"
#include "platform/vx/vxTypes.h"

// Fills the six parsed fields of `request` from the `length` bytes at
// `list`: Success; BadCommand for a list too short for the bytes read or
// whose segment names a descriptor pair other than (0, 1) or (1, 0);
// InternalError for a null list or record. The record is unchanged unless
// Success. Nothing is checked of what the fields name.
StatusCode ParseXcopyList(const UINT8* list, UINT32 length, xcopyRequest* request);
// ParseXcopyList, then what the host asked of the LUNs: each half passes
// the request manager's test of a host range (HRManager::checkHostRange),
// and the destination is whole clusters (BadCommand), as the copy thread
// lays the data from a cluster's start. The record is unchanged unless
// Success.
StatusCode ParseXcopyCommand(const UINT8* list, UINT32 length, xcopyRequest* request);
// The six parsed fields in hexadecimal, the stream left in decimal.
void DumpXcopy(std::ostream& os, const xcopyRequest& request);
// Whether `next` continues `previous`: its destination, and with
// checkSource also its source, starts where the previous one ends.
bool IsContiguousXcopy(const xcopyRequest& previous, const xcopyRequest& next, bool checkSource);
