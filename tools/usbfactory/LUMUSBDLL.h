/* C-callable front of the USB factory command layer, for an embedding host.
 *
 * Calling order: initCLUMUSBCommandManager2, then SetCallbackRWFunc and setCallbackFuncTab for
 * each host service slot to fill, then Operate2 once per received Command Block Wrapper, and
 * deleteCLUMUSBCommandManager2 at the end. */
#ifndef LUMUSBDLL_H
#define LUMUSBDLL_H

#ifdef __cplusplus
extern "C" {
#endif

#define LUMUSB_FUNC_TAB_SIZE 45

/* Transfer callbacks: (user value, buffer, length) -> number of bytes moved. */
typedef int (*LUMUSBReadCallback)(long long user, void* buffer, int length);
typedef int (*LUMUSBWriteCallback)(long long user, const void* buffer, int length);

/* Host service table: slot n holds the host's function for service n, or null for the default. */
extern void* g_funcTab[LUMUSB_FUNC_TAB_SIZE];
extern unsigned int g_tab_open[3];

void initCLUMUSBCommandManager2(void);
void deleteCLUMUSBCommandManager2(void);
void initCallbackFuncTab(void);
/* -1 for a slot outside 0..44, else 0; a null function empties the slot. */
int setCallbackFuncTab(int slot, void* function);
int SetCallbackRWFunc(long long user, void* readFunc, void* writeFunc);
/* wrapper: one received Command Block Wrapper, bytes 0 to 24 readable.
 * 0 when a command ran, -2 when none was there to run it. */
int Operate2(void* wrapper);
int getCommandSize2(void);

#ifdef __cplusplus
}

class CLUMUSBCommandManager;
/* The one command manager, null outside initCLUMUSBCommandManager2..deleteCLUMUSBCommandManager2.
 */
extern CLUMUSBCommandManager* g_pMgr;
#endif

#endif
