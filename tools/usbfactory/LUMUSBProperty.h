// Base of the device property singletons.
#pragma once

class CLUMUSBProperty {
  public:
    CLUMUSBProperty();
    CLUMUSBProperty(const CLUMUSBProperty& other);
    CLUMUSBProperty& operator=(const CLUMUSBProperty&) = delete;
    virtual ~CLUMUSBProperty();
};
