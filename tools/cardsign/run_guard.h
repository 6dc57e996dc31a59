#pragma once

// The working buffer of a signing run and the end of the run: the temporary files hold key
// material and go away on every ending, an interrupting signal included.

// A zeroed 4096-byte working buffer, or null when there is no memory.
unsigned char* take_buffer();
// From now on SIGINT, SIGTERM and SIGHUP wipe the buffer, remove the temporary files and end the
// run with status 1.
void guard_run(unsigned char* buffer);
// Wipes and releases the buffer (if there is one) and removes the three temporary files.
void destroy(unsigned char* buffer);
