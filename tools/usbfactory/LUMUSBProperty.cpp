/*
 * Supplies the property base's constructors and virtual destructor, all empty.
 */
#include "LUMUSBProperty.h"

CLUMUSBProperty::CLUMUSBProperty() = default;

// The base has no fields to copy.
CLUMUSBProperty::CLUMUSBProperty(const CLUMUSBProperty&) {}

CLUMUSBProperty::~CLUMUSBProperty() = default;
