#include "ixo/cat/LunDelete.h"

LunDelete* LunDelete::GetInstance()
{
    // Never destroyed: the background scheduler may still ask while the process exits.
    static LunDelete* instance = new LunDelete;
    return instance;
}
