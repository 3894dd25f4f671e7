#include "ixo/hostrequest/Dispatcher.h"

Dispatcher* Dispatcher::GetInstance()
{
    // Never destroyed: workers may still ask for it while the process exits.
    static Dispatcher* instance = new Dispatcher;
    return instance;
}
