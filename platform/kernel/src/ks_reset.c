/* Stand-in, kernel side: back to a blank machine between tests. */
#include <kstub/kstub.h>
#include <kstub/kstub_core.h>

#include "ks_internal.h"

void kstub_reset(void)
{
	kstub_softirqd_stop();
	ks_softirq_reset();
	ks_net_reset();
	ks_cdev_reset();
	ks_pci_reset();
	kstub_fault_clear();
	kstub_set_panic_hook(0);
	kstub_set_delay_scale(100);
	kstub_shm_reset();
}
