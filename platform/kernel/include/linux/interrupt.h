/*
 * Stand-in: interrupt handlers run when the simulated device raises a
 * vector (kstub_pci_raise_msi); tasklets run in kstub_softirq_run.
 */
#ifndef _KSTUB_LINUX_INTERRUPT_H
#define _KSTUB_LINUX_INTERRUPT_H
#include <linux/types.h>
#include <kstub/kstub_core.h>

typedef enum irqreturn {
	IRQ_NONE = 0,
	IRQ_HANDLED = 1,
	IRQ_WAKE_THREAD = 2,
} irqreturn_t;

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
		const char *name, void *dev_id);
const void *free_irq(unsigned int irq, void *dev_id);
void synchronize_irq(unsigned int irq);

struct tasklet_struct {
	struct tasklet_struct *next;
	unsigned long state;
	void (*func)(unsigned long data);
	unsigned long data;
};

#define TASKLET_STATE_SCHED	0x1ul
#define TASKLET_STATE_RUN	0x2ul

void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long),
		  unsigned long data);
void tasklet_schedule(struct tasklet_struct *t);
void tasklet_hi_schedule(struct tasklet_struct *t);
void tasklet_kill(struct tasklet_struct *t);

/* Bottom halves off makes the thread atomic; enabling them again does not
 * run pending soft interrupts (only kstub_softirq_run and the soft-
 * interrupt thread do). */
static inline void local_bh_disable(void)
{
	kstub_atomic_enter("bottom halves off");
}
static inline void local_bh_enable(void) { kstub_atomic_exit(); }
#endif
