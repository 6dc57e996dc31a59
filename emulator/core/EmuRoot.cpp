#include "EmuRoot.h"

#include <cstdlib>

namespace emu {

EmuRoot EmuRoot::fromEnvironment() {
    const char* dir = std::getenv("READER_EMU_ROOT");
    return EmuRoot(dir != nullptr ? dir : "");
}

}  // namespace emu
