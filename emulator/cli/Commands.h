#pragma once

// Subcommands of reader-emu. Each takes the arguments after its own name and returns the exit
// status.
namespace emu {

int initCommand(int argc, char** argv);   // init ROOT [--option=value ...]
int runCommand(int argc, char** argv);    // run ROOT -- PROGRAM ARGS...
int panelCommand(int argc, char** argv);  // panel ROOT OUT.png
int mountCommand(int argc, char** argv);  // mount ROOT TYPE DEVICE DIR   (stands in for /bin/mount)
int umountCommand(int argc,
                  char** argv);  // umount ROOT DIR              (stands in for /bin/umount)
// reboot ROOT: what a reboot does to the reader: every mount undone, /tmp (RAM) emptied.
int rebootCommand(int argc, char** argv);

}  // namespace emu
