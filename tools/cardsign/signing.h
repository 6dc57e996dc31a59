#pragma once

// Signs the block file with the key file through the openssl command-line tool, run by the
// shell; the signature goes to the signature file. Returns the shell's status (0 for success),
// or -1 when the signature file or the shell cannot be set up.
int openssl();

// Reads the signature file (up to 4096 bytes) into buffer. Returns its length, or -1 when it is
// missing, unreadable or shorter than 128 bytes.
int read_info_file(unsigned char* buffer);
