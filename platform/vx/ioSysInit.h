// Start-up of the I/O system: the serial lines with the console on
// "/tyCo/0" as the global standard input, output and error, the log task,
// and the volumes "/bd0", "/romfs" and "/proc". Runs once, on the first use
// of the I/O system or when start-up code calls it.
#pragma once

namespace vx {

void ioSysInit();

} // namespace vx
