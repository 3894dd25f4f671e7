#include "ixo/hostrequest/Dispatcher.h"

#include "ixo/hostrequest/Orderer.h"

Dispatcher* Dispatcher::GetInstance()
{
    // Never destroyed: workers may still ask for it while the process exits.
    static Dispatcher* instance = new Dispatcher;
    return instance;
}

Dispatcher::Dispatcher() : mWritebackOrderer(new Orderer), mReadaheadOrderer(new Orderer) {}
