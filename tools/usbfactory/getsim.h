// SIM information from the script "getsim.sh" on the shell's search path.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Fills 53 bytes of output with three fields: bytes 0-15, 16-31 and 32-52 (at most 20
// characters and a NUL). 0, -1 when the script cannot be started, -5 for fewer than three words.
int getsim(void* output);

#ifdef __cplusplus
}
#endif
