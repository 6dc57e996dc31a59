#pragma once

// Prints the command-line usage on standard error.
void Usage();
