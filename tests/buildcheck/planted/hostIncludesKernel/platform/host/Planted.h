// Planted: the host computer reaching into the appliance's kernel.
#pragma once

#include "kernel/services/managementExchange.h"
