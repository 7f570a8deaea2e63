// The kernel stand-in reports what the kernel would: sleeping in atomic
// context, a page frame put into a copy-on-write mapping, and memory used
// after it was freed or unmapped.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include <kstub/kstub.h>

#include "kstub_calls.h"
#include "user_memory.h"

namespace {

class KernelStandIn : public ::testing::Test {
protected:
	void TearDown() override { kstub_reset(); }
};

struct SleepCase {
	const char *name;
	void (*call)();
	const char *report;	// the call and the context it names
};

class SleepingCall : public KernelStandIn,
		     public ::testing::WithParamInterface<SleepCase> {};

TEST_P(SleepingCall, InAtomicContextAbortsWithTheKernelsReport)
{
	GTEST_FLAG_SET(death_test_style, ZOQ_DEATH_TEST_STYLE);
	EXPECT_DEATH(GetParam().call(),
		     std::string("BUG: sleeping function called from invalid context at "
				 ".*kstub_calls.c:[0-9]+\n") + GetParam().report);
}

const SleepCase sleepCases[] = {
	{ "MutexUnderSpinLock", ksCallMutexUnderSpinLock,
	  "mutex_lock\\(\\) called in atomic context: spin lock held" },
	{ "SleepingAllocWithBottomHalvesOff", ksCallSleepingAllocWithBottomHalvesOff,
	  "kmalloc\\(\\) called in atomic context: bottom halves off" },
	{ "MsleepInTasklet", ksCallMsleepInTasklet,
	  "msleep\\(\\) called in atomic context: tasklet" },
	{ "CopyToUserWithInterruptsOff", ksCallCopyToUserInInterruptHandler,
	  "copy_to_user\\(\\) called in atomic context: spin lock held, interrupts off" },
};

INSTANTIATE_TEST_SUITE_P(Table, SleepingCall, ::testing::ValuesIn(sleepCases),
			 [](const auto &info) { return std::string(info.param.name); });

// The kernel keeps page frames without a struct page out of mappings that
// copy pages on write (BUG_ON in vm_insert_pfn_prot).
TEST_F(KernelStandIn, PageFrameIntoACopyOnWriteMappingIsAKernelBug)
{
	GTEST_FLAG_SET(death_test_style, ZOQ_DEATH_TEST_STYLE);
	EXPECT_DEATH(ksCallInsertPfnIntoPrivateMapping(),
		     "kernel BUG in vm_insert_pfn\\(\\): VM_PFNMAP in a copy-on-write");
}

TEST_F(KernelStandIn, AtomicContextAllowsWhatDoesNotSleep)
{
	EXPECT_EQ(ksCallAtomicWorkInAtomicContext(), 0);
}

TEST_F(KernelStandIn, FreedCoherentMemoryFaultsAndIsNeverHandedOutAgain)
{
	void *p = ksCoherentFreed(3 * 4096);
	ASSERT_NE(p, nullptr);
	EXPECT_FALSE(Readable(p));
	EXPECT_FALSE(Readable(static_cast<uint8_t *>(p) + 2 * 4096));

	void *q = ksCoherentFreed(3 * 4096);
	EXPECT_NE(q, p);
}

TEST_F(KernelStandIn, UnmappedBarWindowFaultsWhileTheDeviceKeepsItsRegisters)
{
	void *bar = nullptr;
	struct pci_dev *pdev = kstub_pci_new_device(0x1234, 0x5678, 4096, &bar);
	ASSERT_NE(pdev, nullptr);

	void *kernelView = ksBarUnmapped(pdev);
	ASSERT_NE(kernelView, nullptr);
	EXPECT_NE(kernelView, bar);
	EXPECT_FALSE(Readable(kernelView));
	EXPECT_EQ(*static_cast<volatile uint32_t *>(bar), 0x12345678u);
}

} // namespace
