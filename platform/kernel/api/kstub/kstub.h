/*
 * Test and simulator side of the user-space kernel stand-in: what a test,
 * the simulated FPGA or a simulator daemon uses to drive a driver that was
 * built against the stand-in's kernel headers. Plain C types only, so that
 * user-space code can include it next to the C library.
 */
#ifndef KSTUB_H
#define KSTUB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct pci_dev;
struct net_device;
struct kstub_file;

/* Entry points of the module linked into the program. */
int init_module(void);
void cleanup_module(void);

/* Tears down every registration and the shared memory (between tests). */
void kstub_reset(void);

/* --- shared memory: BARs and DMA-coherent memory live in one file --- */
/* Bus addresses of coherent memory: this base plus the offset in the file. */
#define KSTUB_COHERENT_BUS_BASE	0x10000000u
/* Start of the streaming-mapping bus addresses (not in the file). */
#define KSTUB_STREAM_BUS_BASE	0xC0000000u
/* The file is /dev/shm/$ZOQ_KSIM_SHM when set (kept), else a private one. */
int kstub_shm_fd(void);
const char *kstub_shm_name(void);
void *kstub_shm_base(void);
uint64_t kstub_shm_size(void);
/* Offset in the file of a kernel address inside it; -1 when outside. */
int64_t kstub_shm_offset_of(const void *kaddr);
/* Memory behind a 32-bit bus address (coherent, streaming or BAR). */
void *kstub_bus_to_virt(uint32_t bus, size_t len);

/* --- PCI: a simulated device with BAR 0 in the shared file --- */
/* A device not yet visible to drivers: its BAR can be set up first. */
struct pci_dev *kstub_pci_new_device(uint16_t vendor, uint16_t device,
				     uint32_t bar0_len, void **bar0);
/* Makes it visible; a registered matching driver probes it now. */
void kstub_pci_plug(struct pci_dev *pdev);
/* new + plug */
struct pci_dev *kstub_pci_add_device(uint16_t vendor, uint16_t device,
				     uint32_t bar0_len, void **bar0);
void kstub_pci_set_msi_limit(struct pci_dev *pdev, int max_vectors);
/* Runs the handler of MSI vector i: 1 handled, 0 not handled, -1 none. */
int kstub_pci_raise_msi(struct pci_dev *pdev, unsigned int vector);
int kstub_pci_bound(struct pci_dev *pdev);
/* As a write to the driver's sysfs unbind file: the driver's remove runs;
 * 0, or -ENODEV when no driver is bound. */
int kstub_pci_unbind(struct pci_dev *pdev);
/* As a write to bind: a registered matching driver probes the device;
 * the probe's result, -ENODEV when no driver matches, -EBUSY when bound. */
int kstub_pci_bind(struct pci_dev *pdev);

/* --- soft interrupts: tasklets and NAPI polls run only here --- */
/* Runs everything pending once; returns how many items ran. */
int kstub_softirq_run(void);
/* Runs until nothing is pending (bounded); returns items run. */
int kstub_softirq_drain(void);
/* A thread of its own runs soft-interrupt work as soon as it is scheduled,
 * concurrently with the callers of the driver (as ksoftirqd on another
 * CPU); stop waits for the running item. */
int kstub_softirqd_start(void);
void kstub_softirqd_stop(void);

/* --- character devices --- */
int kstub_cdev_node_mode(const char *node);	/* -1: no such node */
int kstub_cdev_open(const char *node, int oflags, struct kstub_file **f);
int kstub_cdev_close(struct kstub_file *f);
long kstub_cdev_read(struct kstub_file *f, void *buf, size_t n);
long kstub_cdev_write(struct kstub_file *f, const void *buf, size_t n);
long kstub_cdev_ioctl(struct kstub_file *f, unsigned int cmd, void *arg);
/* poll mask (POLLIN... values); a device without poll is always ready. */
unsigned int kstub_cdev_poll(struct kstub_file *f);

struct kstub_map {
	void *addr;		/* mapping of the shared file in this process */
	size_t len;
	uint64_t shm_offset;	/* where the object lives in the file */
	int uncached;		/* the driver asked for device memory */
	void *kstub_vma;	/* the stand-in's record of the mapping */
};
/* prot and flags as for mmap(2) (PROT_*, MAP_SHARED, MAP_SHARED_VALIDATE
 * or MAP_PRIVATE); the file's open mode limits them as in the kernel
 * (-EACCES), and a validated shared mapping refuses flags no file takes
 * (-EOPNOTSUPP). */
int kstub_cdev_mmap(struct kstub_file *f, size_t len, uint64_t offset,
		    int prot, int flags, struct kstub_map *m);
void kstub_cdev_munmap(struct kstub_map *m);
/* munmap and mprotect of the whole pages [offset, offset + len) of a
 * mapping, offset counted from its start. As in the kernel, a vma the range
 * cuts is split first (its vm_ops->may_split may refuse), the upper part's
 * page offset growing by the pages below the cut; then the pages of the
 * parts a split left come through the fault handler again, as at their
 * first access after the split. -EACCES: the protection asks for more than
 * the mapping may ever have. */
int kstub_cdev_munmap_part(struct kstub_map *m, size_t offset, size_t len);
int kstub_cdev_mprotect(struct kstub_map *m, size_t offset, size_t len,
			int prot);
/* Called in kstub_cdev_mmap after the driver's mmap operation returned and
 * before the mapping is recorded in the node's address space, where the
 * kernel links a new vma. Null removes it. */
void kstub_set_mmap_hook(void (*hook)(void *ctx), void *ctx);

/* --- network devices --- */
struct kstub_net_stats {
	uint64_t rx_packets, tx_packets, rx_bytes, tx_bytes;
	uint64_t rx_errors, tx_errors, rx_dropped, tx_dropped;
	uint64_t rx_length_errors;
};
struct net_device *kstub_netdev_find(const char *name);
int kstub_netdev_open(struct net_device *dev);
int kstub_netdev_close(struct net_device *dev);
int kstub_netdev_is_up(struct net_device *dev);
/* Hands one frame to the driver: 0 sent, 0x10 busy, <0 error. */
int kstub_netdev_xmit(struct net_device *dev, const void *data, size_t len);
int kstub_netdev_queue_stopped(struct net_device *dev);
/* Next frame the driver passed to the stack (with its Ethernet header). */
long kstub_netdev_rx_pop(struct net_device *dev, void *buf, size_t cap,
			 uint16_t *proto);
int kstub_netdev_stats(struct net_device *dev, struct kstub_net_stats *s);
int kstub_netdev_set_mtu(struct net_device *dev, int mtu);
int kstub_netdev_mtu(struct net_device *dev);
int kstub_netdev_set_mac(struct net_device *dev, const uint8_t mac[6]);
void kstub_netdev_get_mac(struct net_device *dev, uint8_t mac[6]);

/* --- process context --- */
/* Makes the thread's current or next interruptible wait see a signal. */
void kstub_task_signal(unsigned long thread);
/* 1 while the thread sleeps in a wait queue, its condition found false: a
 * wake-up from then on is one it waits for (tests wait for this, not for a
 * time). */
int kstub_task_sleeping(unsigned long thread);
/* Called at every sleeping call made in process context, with the call's
 * name (not again while it runs): a test's place to run other code where
 * the kernel could schedule another task. Null removes it. */
void kstub_set_might_sleep_hook(void (*hook)(const char *call, void *ctx),
				void *ctx);

/* --- faults, time, panic --- */
enum kstub_fault {
	KSTUB_FAULT_SKB_ALLOC,
	KSTUB_FAULT_DMA_MAP,
	KSTUB_FAULT_DMA_ALLOC,
	KSTUB_FAULT_COUNT
};
/* The calls after the next `after` successful ones fail `count` times. */
void kstub_fault_inject(enum kstub_fault f, unsigned int after,
			unsigned int count);
void kstub_fault_clear(void);
/* msleep/mdelay take percent/100 of their time (default 100). */
void kstub_set_delay_scale(unsigned int percent);
/* Called by panic() with its message; panic aborts if the hook returns. */
void kstub_set_panic_hook(void (*hook)(const char *msg));

#ifdef __cplusplus
}
#endif

#endif /* KSTUB_H */
