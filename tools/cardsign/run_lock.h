#pragma once

// One signing run at a time: the temporary paths are fixed, so a second run would overwrite or
// remove the files of the first. The lock is an flock on a file of its own in /tmp, held until
// the process ends.

constexpr int kRunLocked = 0;
constexpr int kRunBusy = 1;         // another run holds the lock
constexpr int kRunLockFailed = -1;  // the lock file cannot be opened or locked

// Takes the lock without waiting. Returns kRunLocked, kRunBusy or kRunLockFailed.
int lock_run();
