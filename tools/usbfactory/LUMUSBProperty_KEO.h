// Device identity: secure-session state, the write-ID companions, model and USB ID queries, path
// helpers, and the key-partition store of the serial number and the DES-enciphered write ID.
//
// Key partition: MTD partition 2, a cramfs image with the files "serial" (the raw serial number)
// and "data" (the write ID, one DES block under defkey). Reads mount it at /opt1/keys; writes
// rebuild the image in /tmp/key, write it raw to /dev/mtd2 and compare it back. A mount left
// over by an earlier operation is released first, and nothing is taken from it.
//
// The partition is flash: a raw write only clears bits, so before each one (the fixed dd line,
// a rollback, a restore) the store erases exactly the erase blocks it will cover (MEMGETINFO,
// MEMERASE), writes whole pages and reads them back. Layout:
//   block 0          the image the fixed command lines write and mount, 0xFF after it
//   last erase block the spare: a copy of the last good image, 0xFF after it (cramfs ignores
//                    what follows its image, so mounts see no change)
// A write keeps the old image in the spare (written and read back, unless it is there already)
// before it erases block 0, and renews the spare with the new image once block 0 holds it. When
// block 0 holds no intact image (superblock, length and CRC), the spare copy is put back: at
// service start and before every read and write. A power cut at any moment thus leaves an
// intact image in block 0 or in the spare, holding the old values or the new. A write that
// fails after the erase puts the old content of the covered blocks back and reads it back; if
// that fails too, the spare copy is put back at the next operation. With a single erase block
// (or an image too large to leave one free) there is no spare, and a cut between the erase and
// the end of dd loses the image. The other file is carried from the kept image: one that the
// image holds but the mount does not show fails the write rather than drop it.
#pragma once

#include <cstddef>

#include "LUMUSBProperty.h"

// A multi-precision number of the key agreement: count 16-bit digits (the sign of count is the
// sign of the number). The record and its digits are one heap block.
struct KeyRecord {
    int count;
    unsigned char* digits;
};

class CLUMUSBProperty_KEO : public CLUMUSBProperty {
  public:
    static CLUMUSBProperty_KEO* getInstance();
    static void deleteInstance();

    ~CLUMUSBProperty_KEO() override;

    int InitAllDHKey(unsigned long bits);
    void GenerateNonce();
    int Set_DH();
    void Create_Session();
    int Copy_usb_key_sts_clientDhKeySize();
    int Copy_usb_key_sts_clientDhKey(void* destination, int length);
    void Set_usb_key_sts_serverDhKey(void* source, int length);
    int Copy_usb_key_sts_clientNonce(void* destination, int length);
    void Set_usb_key_sts_serverNonce(void* source);
    int Copy_usb_key_sts_challenge(void* destination, int length);
    int SetChallengeKeyServer(unsigned char* key);
    int SetChallengeKeyClient(unsigned char* key);
    int GetChallengeKeyClient(unsigned char* key);
    void InitChallenges();
    void InitProperties();
    int SecureOff();
    void USB_SecureOn();
    void USB_SecureOff();
    int USB_SecureChk();
    int EncipherData(unsigned char* data, unsigned short length);
    int DecipherData(unsigned char* data, unsigned short length);
    int EncData(unsigned char* data, unsigned int length);
    int DecData(unsigned char* data, unsigned int length);
    int CheckIDData();
    int CheckSerialNo();
    int USB_KeoProcFlag();
    int RemoveProcFile();
    // Model name from /opt1/info/model: buffer of at least 32 bytes.
    int GetModel(unsigned char* buffer, unsigned long* length);
    // "01.00" without a terminator: buffer of at least 5 bytes.
    int GetUSBID(unsigned char* buffer, unsigned long* length);
    int ebookCommonGetDirNestCnt(char* path);
    // output needs room for strlen(path) + 1 bytes.
    int ebookCommonGetDirName(char* output, char* path, int depth);

    // Key-partition store; every failure is -1.
    int WriteSerialNo(unsigned char* serial, unsigned long length);
    int GetSerialNo(unsigned char* out);  // 32 bytes
    int WriteID(unsigned char* id, unsigned char* info, unsigned char* block);
    int GetWriteID(unsigned char* id, unsigned char* info, unsigned char* block);

    unsigned char clientNonce[8];
    unsigned char serverNonce[8];
    KeyRecord* keyRecords[6];
    unsigned char challenges[2][8];
    int secureOn;
    unsigned char writeIdInfo[16];
    unsigned char writeIdBlock[1024];

  private:
    CLUMUSBProperty_KEO();
    void releaseKeyRecords();
    static CLUMUSBProperty_KEO* pProp;
};

// Reads or changes bit `bit` of a byte array, bit 0 being 0x80 of byte 0: 's' sets it (1),
// 'r' clears it (0), 't' tests it (1 or 0); any other op changes nothing (0).
int chkbit_char(unsigned char* bytes, int bit, char op);

// The write-ID cipher: DES of one 8-byte block in place under defkey, flag 0 enciphering and 1
// deciphering. 0, or -1 with the block unchanged.
int keoWriteIdCipher(unsigned char* block, int flag);

// Cuts a 32-byte model name at its first space or NUL (else at position 31) and returns the
// length including the terminating NUL.
unsigned long cutModelName(unsigned char* buffer);

// Judging of the wait status that system() returns for a command of the store.
bool keyCommandNotRun(int status);
bool keyCommandAbnormal(int status);  // ran, but did not end by exiting
int keyCommandExitCode(int status);

// Puts the spare copy of the key image back when the partition's first erase block holds no
// intact image (after a power cut in a write). 0, or -1 when the partition cannot be read or
// the copy not put back.
int recoverKeyPartition();

// Whether content starts with a whole cramfs image: superblock, length within content and, when
// the image carries one, a matching checksum. A blank or damaged partition holds none.
bool keyImageIntact(const unsigned char* content, std::size_t length);
