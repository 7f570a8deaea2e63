/* Kernel-side calls for the stand-in's own tests, built like driver code. */
#ifndef KSTUB_CALLS_H
#define KSTUB_CALLS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Each makes one sleeping call in one kind of atomic context. */
void ksCallMutexUnderSpinLock(void);
void ksCallSleepingAllocWithBottomHalvesOff(void);
void ksCallMsleepInTasklet(void);
void ksCallCopyToUserInInterruptHandler(void);
/* The same kinds of context with only what they allow; returns 0. */
int ksCallAtomicWorkInAtomicContext(void);

/* Puts a page frame into a private read-only mapping with VM_PFNMAP, which
 * may still be made writable and so is copy-on-write. */
void ksCallInsertPfnIntoPrivateMapping(void);

/* Allocates and frees coherent memory; returns where it was. */
void *ksCoherentFreed(size_t size);
struct pci_dev;
/* Maps BAR 0 of the device, writes 0x12345678 to its first register and
 * unmaps it again; returns where the mapping was. */
void *ksBarUnmapped(struct pci_dev *pdev);

#ifdef __cplusplus
}
#endif

#endif /* KSTUB_CALLS_H */
