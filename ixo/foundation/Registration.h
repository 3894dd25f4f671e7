// An implementation of an interface that is the Registered one for as long
// as it lives: a higher layer's file-scope object, built when the process
// image loads. Once it is destroyed, while the process exits, the
// interface's defaults answer again.
#pragma once

#include "ixo/foundation/Registered.h"

template <class Interface>
class Registration : public Interface {
public:
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

protected:
    Registration() { Registered<Interface>::Set(this); }
    ~Registration() override { Registered<Interface>::Set(nullptr); }
};
