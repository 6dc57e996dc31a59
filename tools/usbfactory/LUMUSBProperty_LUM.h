// Connection-request count of the USB link.
#pragma once

#include "LUMUSBProperty.h"

class CLUMUSBProperty_LUM : public CLUMUSBProperty {
  public:
    static CLUMUSBProperty_LUM* getInstance();
    static void deleteInstance();

    ~CLUMUSBProperty_LUM() override;

    // 0 counts one down, 1 one up (both return 0); 3 returns the count; anything else returns 0.
    int SetConnectionType(unsigned long type);

    int connectionCount;

  private:
    CLUMUSBProperty_LUM();
    static CLUMUSBProperty_LUM* pProp;
};
