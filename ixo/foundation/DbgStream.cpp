// Developer debug lines go to the process's standard output.
#include "ixo/foundation/DbgStream.h"

#include <iostream>

std::ostream& dbgStream = std::cout;
