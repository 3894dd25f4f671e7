// Planted: the VxWorks layer reaching the records shared above it.
#pragma once

  #  include "abi/abiTypes.h"
