#pragma once

#include "DeviceModel.h"

namespace emu {

// The reader as a factory PC sees it on its USB port: a SCSI-generic node "/dev/sgN" (ROOT/dev/sgN,
// an empty file that init creates for sg0; a missing file is a reader that is not attached).
// The standard SCSI commands (any operation code but the vendor's 0x20) are answered by the
// reader's port driver itself, as PortScsi.h says, with or without the service: INQUIRY, TEST UNIT
// READY, REQUEST SENSE, READ CAPACITY(10), MODE SENSE(6), PREVENT ALLOW MEDIUM REMOVAL GOOD with
// their data; any other CHECK CONDITION with usb-storage's automatic sense, ILLEGAL REQUEST
// 5/20/00, and nothing moved. Each vendor request becomes one Bulk-Only transaction on the reader's
// USB port socket ROOT/.emu/usbpd.sock, connected as a factory host connects (once per descriptor,
// on the first request): the 31-byte Command Block Wrapper built from the command block, the
// direction and the transfer length as one message, then the data-out payload as one message, or
// one data-in message received into the request's buffer. The kernel's status stage is reported as
// the request's status: GOOD with resid = dxfer_len - bytes received, or one of
//   host_status DID_NO_CONNECT  no service on the port before the time-out, or it went away
//   host_status DID_TIME_OUT (driver_status 0)  no data-in reply within the time-out: resid is
//       dxfer_len (the kernel's is the data stage's length less what came before it was
//       cancelled, and the one data-in message comes whole or not at all); the model then resets
//       the port as the kernel does (UsbPort::kResetMessage), which ends the command there, and
//       the next request is the service's to answer
//   status CHECK CONDITION (masked_status 0x01)  the device sent more than the transfer length (a
//       babble): usb-storage's own sense, ILLEGAL REQUEST, ASC/ASCQ 24h/00h (INVALID FIELD IN
//       CDB); the first dxfer_len bytes are kept
// each with SG_INFO_CHECK in info. The sense of a CHECK CONDITION (fixed format, 18 bytes) goes as
// sg copies it: to sbp up to mx_sb_len, sb_len_wr its length and driver_status DRIVER_SENSE; with
// no sense buffer (mx_sb_len 0 or no sbp) nothing, and driver_status 0. The time-out is the
// caller's (sg_io_hdr.timeout, the sg driver's 60 s when 0) on the program's clock: with
// READER_EMU_CLOCK_RATE=N (or init's --clock-rate) it passes N times sooner, and duration is
// counted on that clock too. After a time-out or a lost device the connection is dropped. The
// model has no status stage of its own for vendor commands (the port relays data only), so a
// device's failure reported in its status wrapper is not modelled; a transport error that
// usb-storage reports as DID_ERROR has no cause in the socket relay either. The sg_io_hdr is the
// process's own ABI (32-bit pointers on armhf). An O_EXCL opener has the node alone: other opens
// fail with EBUSY (with O_NONBLOCK) or wait. Requests: SG_GET_VERSION_NUM (0x2282), SG_IO (0x2285);
// others ENOTTY. SG_IO fails like the kernel's sg driver: ENOSYS for an interface id other than
// 'S', EMSGSIZE for a command block shorter than 6 or longer than 16 bytes, EFAULT for a missing
// buffer, EINVAL for an unknown direction, scatter lists (iovec_count) and transfers longer than
// 128 KiB, and EPERM, as the kernel's command filter, for an operation code outside its read-safe
// (and, opened for writing, write-safe) lists from a caller without CAP_SYS_RAWIO: the vendor code
// 0x20 of the reader's commands needs it.
// Trace (device "sg"): "2285 SUB/PHASE/DIRECTION/LENGTH BYTES" for a vendor request,
// "2285 CODE/DIRECTION/LENGTH BYTES" for a standard one (BYTES moved, -1 on failure).
class ScsiGeneric : public DeviceModel {
  public:
    const char* name() const override { return "sg"; }
    bool serves(const std::string& readerPath) const override;
    int open(const EmuRoot& root, const std::string& readerPath, int flags, mode_t mode) override;
    int ioctl(const EmuRoot& root, int fd, uint32_t request, unsigned long arg) override;
    void closed(int fd) override;
    int init(const EmuRoot& root, Options& options) override;
};

DeviceModel* scsiGenericDevice();

}  // namespace emu
