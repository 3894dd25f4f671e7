// The board's LED routines in the register device's function table: the
// storage process sets the drive, power and fault LEDs and the LED
// sequencer's defaults and patterns through them.
#pragma once

// Fills the table's LED entries and turns every drive LED off.
void castellandroLEDInit();

// Each takes the record the register device hands over; 0.
int castellandroIxoRegistersSetLEDs(void* device);
int castellandroIxoRegistersSetDriveLED(void* record);
int castellandroIxoRegistersSetPowerLED(void* colour);
int castellandroIxoRegistersSetLedDefault(void* record);
int castellandroIxoRegistersSetLedSequence(void* record);
