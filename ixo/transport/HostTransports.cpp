#include "ixo/transport/HostTransports.h"

#include "ixo/transport/MultiIssueTransport.h"
#include "ixo/transport/USBTransport.h"

HostTransports& HostTransports::GetInstance()
{
    // Never destroyed: registered with the request manager for the life of the process.
    static HostTransports* instance = new HostTransports;
    return *instance;
}

StatusCode HostTransports::InitializeTransports()
{
    const StatusCode single = USBTransport::GetInstance()->Initialize();
    const StatusCode multi = MultiIssueTransport::GetInstance()->Initialize();
    return single.failed() ? single : multi;
}
