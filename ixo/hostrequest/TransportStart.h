// What the host request manager's initialisation asks of the host
// transports: to start, each opening its channel and starting its intake
// threads. The process image registers the answer before its start-up
// (Registered<TransportStart>); without it no transport starts.
#pragma once

#include "ixo/foundation/Registered.h"
#include "ixo/foundation/StatusCode.h"

class TransportStart {
public:
    virtual ~TransportStart() = default;

    virtual StatusCode InitializeTransports() { return StatusCode::Success; }
};

inline TransportStart& transportStart() { return Registered<TransportStart>::Get(); }
