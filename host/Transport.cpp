/*
 * Keeps a failure's text for error() and returns its errno unchanged.
 */
#include "Transport.h"

#include <cstring>

namespace factory {

int Transport::fail(int negativeErrno, const std::string& what) {
    error_ = what + ": " + std::strerror(-negativeErrno);
    return negativeErrno;
}

}  // namespace factory
