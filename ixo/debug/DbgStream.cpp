// Developer debug lines go to the process's standard output.
#include "ixo/debug/DbgStream.h"

#include <iostream>

std::ostream& dbgStream = std::cout;
