#include "diagmain.h"

int main() {
    return usbfactory_main();
}
