/*
 * Finds the definition after this object's own, so a wrapper never finds itself.
 */
#include "RealLibc.h"

#include <dlfcn.h>

namespace real {

void* lookup(const char* name) {
    return dlsym(RTLD_NEXT, name);
}

}  // namespace real
