// The board support's and the kernel's routines handed to the operating
// system's start-up, which calls them at their fixed points: the kernel
// image's and the test kernel images', which replace some of them.
#pragma once

#include "platform/vx/kernelBoot.h"

vx::KernelEntryPoints kernelEntryPoints();
