// The start of both host transports, as the request manager's
// initialisation runs it.
#pragma once

#include "ixo/hostrequest/TransportStart.h"

class HostTransports final : public TransportStart {
public:
    static HostTransports& GetInstance();

    // The single-issue transport, then the multi-issue one, always both:
    // the first one's failure, else the second one's status.
    StatusCode InitializeTransports() override;
};
