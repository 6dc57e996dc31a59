#include "EmuPortTransport.h"
