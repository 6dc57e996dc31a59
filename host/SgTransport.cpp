#include "SgTransport.h"
