#include "CbwBuilder.h"
