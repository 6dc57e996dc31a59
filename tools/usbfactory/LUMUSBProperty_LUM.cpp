/*
 * Keeps one process-wide connection counter in an object built on first use, with a single entry
 * point that both changes and reads it.
 */
#include "LUMUSBProperty_LUM.h"

CLUMUSBProperty_LUM* CLUMUSBProperty_LUM::pProp = nullptr;

CLUMUSBProperty_LUM::CLUMUSBProperty_LUM() : connectionCount(0) {}

CLUMUSBProperty_LUM::~CLUMUSBProperty_LUM() = default;

CLUMUSBProperty_LUM* CLUMUSBProperty_LUM::getInstance() {
    if (pProp == nullptr) {
        pProp = new CLUMUSBProperty_LUM();
    }
    return pProp;
}

void CLUMUSBProperty_LUM::deleteInstance() {
    if (pProp != nullptr) {
        CLUMUSBProperty* base = pProp;
        // Cleared before the delete so pProp never points to a destroyed object; the next
        // getInstance builds a new one, counting from 0 again.
        pProp = nullptr;
        delete base;
    }
}

int CLUMUSBProperty_LUM::SetConnectionType(unsigned long type) {
    switch (type) {
        case 0:
            // Wraps instead of overflowing: the count has no bound.
            connectionCount = static_cast<int>(static_cast<unsigned int>(connectionCount) - 1u);
            return 0;
        case 1:
            connectionCount = static_cast<int>(static_cast<unsigned int>(connectionCount) + 1u);
            return 0;
        // The count can be negative: type 0 on a fresh object makes it -1, returned here as is.
        case 3:
            return connectionCount;
        default:
            return 0;
    }
}
