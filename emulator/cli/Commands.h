#pragma once

// Subcommands of reader-emu. Each takes the arguments after its own name and returns the exit
// status.
namespace emu {

int initCommand(int argc, char** argv);   // init ROOT [--option=value ...]
int runCommand(int argc, char** argv);    // run ROOT -- PROGRAM ARGS...
int panelCommand(int argc, char** argv);  // panel ROOT OUT.png
// check-root DIR: 0 where init and run take DIR as a root, else 1 with the refusal on stderr.
int checkRootCommand(int argc, char** argv);
int mountCommand(int argc, char** argv);  // mount ROOT TYPE DEVICE DIR   (stands in for /bin/mount)
int umountCommand(int argc,
                  char** argv);  // umount ROOT DIR              (stands in for /bin/umount)
// reboot ROOT: what a reboot does to the reader: every mount undone, /tmp (RAM) emptied.
int rebootCommand(int argc, char** argv);

// The stand-ins bound over the host's mount, umount and mkcramfs in the sealed tree, called by the
// name they run under (argv[0]'s last component).
bool isStandIn(const char* name);
int standInCommand(const char* name, int argc, char** argv);

}  // namespace emu
