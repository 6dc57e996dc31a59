#!/bin/sh
# getsim.sh of the emulated reader: prints the SIM card's three fields, as set by
# "reader-emu init ROOT --sim='F1 F2 F3'" (kept in ROOT/.emu/sim).
# usbfactory runs "getsim.sh" from the shell's search path: put this directory on PATH for
# the programs run on the reader, e.g. PATH=<repo>/emulator/scripts:$PATH reader-emu run ROOT ...
# (tests: EmuReader::addEnv("PATH=...")).
root=${READER_EMU_ROOT:-}
if [ -z "$root" ]; then
    echo "getsim.sh: READER_EMU_ROOT is not set (run under reader-emu)" >&2
    exit 1
fi
state="$root/.emu/sim"
if [ ! -r "$state" ]; then
    echo "getsim.sh: no SIM state at $state" >&2
    exit 1
fi
exec cat -- "$state"
