/*
 * Prints the two words back to back: 1 and 2 give 0x12.
 */
#include "ixo/diskpack/DiskPackId.h"

#include "ixo/foundation/FormatSaver.h"

std::ostream& operator<<(std::ostream& os, const DiskPackId& id)
{
    FormatSaver saver(os);
    return os << "0x" << std::hex << id.idHigh << id.idLow;
}
