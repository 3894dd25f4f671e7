// The single-issue host transport: the process's end of the kernel's host
// interfaces. Here it offers the kernel control that lets the host link come
// up or takes it down.
// TODO(transport): the channel, the intake threads and the other kernel controls.
#pragma once

#include "ixo/debug/StatusCode.h"

class USBTransport {
public:
    static USBTransport* GetInstance();

    // true lets the host link come up, false takes it down; InternalError
    // when the kernel refuses.
    StatusCode transportEnable(bool allow);

private:
    USBTransport() = default;
};
