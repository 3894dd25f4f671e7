#include "ixo/zonetable/Zone0InfoTableTraces.h"

#include <cstring>
#include <iomanip>
#include <sstream>

Trace z0itTraceVRBMFlow("z0it", "vrbm", "flow", false);
Trace z0itTraceVRBLFlow("z0it", "vrbl", "flow", false);
Trace z0itTraceErrorFlow("z0it", "error", "flow", true);

std::string z0itSignatureText(const UINT8 (&signature)[8])
{
    UINT64 value = 0;
    memcpy(&value, signature, sizeof value);
    std::ostringstream text;
    text << "0x" << std::hex << std::setw(16) << std::setfill('0') << value;
    return text.str();
}

std::string z0itSignatureCharacters(const UINT8 (&signature)[8])
{
    std::string text;
    for (UINT8 byte : signature) {
        if (byte != 0) {
            text += static_cast<char>(byte);
        }
    }
    return text;
}
