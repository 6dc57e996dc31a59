// Base of the factory commands: the transfer buffer and one request run in a fixed order.
#pragma once

#include <cstdint>

#include "LUMUSBDLL.h"
#include "LUMUSBProtocol.h"

// One received Command Block Wrapper as the commands see it.
struct _SCSI_PASS_THROUGH_LUM {
    uint8_t direction;                         // 0 data-out (host to device), 1 data-in
    uint32_t transferLength;                   // dCBWDataTransferLength
    uint8_t cdb[lumusb::kCommandBlockLength];  // command-block bytes 0 to 9
};

class CLUMUSBCommand {
  public:
    static const unsigned long kBufferSize = 4096;

    CLUMUSBCommand();
    virtual ~CLUMUSBCommand();
    CLUMUSBCommand(const CLUMUSBCommand&) = delete;
    CLUMUSBCommand& operator=(const CLUMUSBCommand&) = delete;

    virtual int beginCommand();
    virtual int endCommand();
    virtual int internalOperation(void* buffer, unsigned long* length, unsigned char phase);

    bool isValid() const { return valid_; }
    int completeOperation();
    int SetCallbackRWFunc(long long user, void* readFunc, void* writeFunc);
    int receiveData(unsigned long length, unsigned char code);
    int sendData(unsigned long length, unsigned char code);
    bool Operate(_SCSI_PASS_THROUGH_LUM* record);

  protected:
    // True when the data-out payload of the current request arrived whole: exactly its transfer
    // length, within the transfer buffer.
    bool payloadWhole() const { return payloadWhole_; }
    // Puts a result as a 4-byte little-endian number at the start of the buffer.
    static void putResult(void* buffer, int result);

  private:
    unsigned char buffer_[kBufferSize];
    bool valid_;
    void* readFunc_;
    void* writeFunc_;
    long long user_;
    bool payloadWhole_;
};
