/* Stand-in, kernel side: what its files share. */
#ifndef KS_INTERNAL_H
#define KS_INTERNAL_H

void ks_pci_reset(void);
void ks_cdev_reset(void);
void ks_net_reset(void);
void ks_softirq_reset(void);

#endif
