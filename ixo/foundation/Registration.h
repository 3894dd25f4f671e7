// An implementation of an interface that is the Registered one for as long
// as it lives: a higher layer's object, made when the process image loads
// and kept for the life of the process. Registrations nest: once one is
// destroyed, the one it replaced answers again (the defaults, if none).
#pragma once

#include "ixo/foundation/Registered.h"

template <class Interface>
class Registration : public Interface {
public:
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

protected:
    Registration() : mReplaced(Registered<Interface>::Set(this)) {}
    ~Registration() override { Registered<Interface>::Withdraw(this, mReplaced); }

private:
    Interface* const mReplaced;
};
