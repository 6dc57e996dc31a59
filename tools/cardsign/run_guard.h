#pragma once

// The working buffer of a signing run and the end of the run: the temporary files hold key
// material and go away on every ending, an interrupting signal included.

// A zeroed 4096-byte working buffer, or null when there is no memory.
unsigned char* take_buffer();
// From now on every signal whose default action ends the process (unless the caller left it
// ignored) ends the signing command, wipes the buffer, removes the temporary files and ends the
// run with status 1.
void guard_run(unsigned char* buffer);
// Runs command through the system shell in a worker that leads a process group of its own, and
// returns when the worker and everything it started have ended: the worker's wait status (0
// when the shell's status was 0), or -1 when no worker could be started. A signal ends the whole
// group and waits until every process of it has ended before the files are removed, so nothing
// of it re-creates them.
int run_guarded_shell(const char* command);
// From now on the run finishes: the signals that would end it stay blocked until it exits (a
// signal during the card write would report a failure over a signed card).
void finish_uninterrupted();
// Wipes and releases the buffer (if there is one) and removes the three temporary files.
void destroy(unsigned char* buffer);
