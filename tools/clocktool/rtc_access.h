#pragma once

// Reads the clock of an RTC device node and prints "YYYY/MM/DD hh:mm:ss" on standard output.
// Returns 0, or -1 after a message on standard error.
int read_rtc(const char* dev);
// Sets the clock of an RTC device node from "year/mon/mday" and "hour:min:sec". The texts are
// checked before the device is opened. Returns 0, or -1 after a message.
int write_rtc(const char* dev, const char* date, const char* time);
