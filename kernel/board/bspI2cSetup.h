// The I2C set-up: which expander ports and bits reach each drive slot on
// this platform (copied into the working tables of the expander access
// routines), the expanders' directions, and the two mutexes of I2C traffic.
#pragma once

// Creates twsiSem and drivePowerSem, fills the tables, clears the capacity
// meter, programs every expander and turns the drive LEDs off; 0 or -1.
int bspInitIO();
// Fills the working tables for this platform (on Mirosk, after asking the
// backplane which version it is).
void bspConfigureI2CTable();
// Every expander port: outputs 0, then its direction (1 for each input).
void bspConfigureI2CDevices();
void bspI2CDevicesConfigShow();
// No effect on this board.
void bspI2CStubInit();
