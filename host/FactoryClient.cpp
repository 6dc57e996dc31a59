#include "FactoryClient.h"
