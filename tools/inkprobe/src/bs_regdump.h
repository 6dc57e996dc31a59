#pragma once

// Register-map dump of the Broadsheet controller: one function per register group, each
// printing its heading and one line per register on standard output.

void read_sysconfig();
void read_clkconfig();
void read_compconfig();
void read_memctrlconfig();
void read_hostifconfig();
void read_spiconfig();
void read_i2cconfig();
