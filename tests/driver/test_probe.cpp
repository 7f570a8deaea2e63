// Module start, PCI probe and configuration check.
#include "driver_fixture.h"

#include <fcntl.h>

namespace {

struct DirExpect {
	uint32_t num, size, first, last, tab;	// handles relative to BAR 0
};

TEST_F(DriverTest, ProbeWithZeroRegistersAppliesDefaultsAndHandles)
{
	for (auto &row : cfg.num)
		row[0] = row[1] = 0;
	for (auto &row : cfg.size)
		row[0] = row[1] = 0;
	cfg.fpgaPara = 0;
	Load();
	Open(O_RDWR);

	// defaults are written back for the FPGA to see
	EXPECT_EQ(fpgaSimRegRead(sim, ZPD_REG_NET_F2C_NUM), 4u);
	EXPECT_EQ(fpgaSimRegRead(sim, ZPD_REG_NET_C2F_SIZE), 1792u);
	EXPECT_EQ(fpgaSimRegRead(sim, ZPD_REG_IMG_F2C_SIZE), 0x200000u);
	EXPECT_EQ(fpgaSimRegRead(sim, ZPD_REG_MSC_C2F_NUM), 8u);
	EXPECT_EQ(fpgaSimRegRead(sim, ZPD_REG_FPGA_PARA), 0x10030000u);
	EXPECT_EQ(fpgaSimRegRead(sim, ZPD_REG_CPU_CTRL), ZPD_CPU_CTRL_DRIVER_READY);

	ZpdIoctlArg a{};
	ASSERT_EQ(Ioctl(ZPD_IOCTL_CMD_GET_DRV_CFG_PARA, a), 0);
	const uint32_t want[14] = { 1, 4, 0x200000, 4, 0x200000, 8, 0x4000,
				    8, 0x4000, 4, 1792, 4, 1792, 0x10030000 };
	for (int i = 0; i < 14; i++)
		EXPECT_EQ(a.w[i], want[i]) << "word " << i;

	uint32_t bar = BarHandle();
	EXPECT_EQ(bar, 1u);	// the first handle of the module
	const DirExpect dirs[3][2] = {
		{ { 4, 1792, 0, 0, 1 }, { 4, 1792, 0, 0, 2 } },
		{ { 4, 0x200000, 3, 6, 7 }, { 4, 0x200000, 8, 11, 12 } },
		{ { 8, 0x4000, 13, 20, 21 }, { 8, 0x4000, 22, 29, 30 } },
	};
	for (unsigned int ch = 0; ch < 3; ch++) {
		ZpdComChanInfo info = ChanInfo(ch);
		for (unsigned int d = 0; d < 2; d++) {
			const DirExpect &e = dirs[ch][d];
			const ZpdComDirInfo &got = info.dir[d];
			uint32_t rel = ch == ZPD_CHAN_NET ? 0 : bar;

			SCOPED_TRACE(testing::Message() << "chan " << ch << " dir " << d);
			EXPECT_EQ(got.num, e.num);
			EXPECT_EQ(got.bufSize, e.size);
			EXPECT_EQ(got.objHndRange[0], e.first + rel);
			EXPECT_EQ(got.objHndRange[1], e.last + rel);
			EXPECT_EQ(got.descTabHnd, e.tab + bar);
		}
	}
	// ring sizes and table addresses are announced to the FPGA
	uint32_t desc[2];
	EXPECT_EQ(fpgaSimRegRead(sim, ZPD_REG_MSC_F2C_RING) >> 24, 8u);
	ASSERT_EQ(fpgaSimDescRead(sim, ZPD_CHAN_IMG, ZPD_DIR_F2C, 3, desc), 0);
	EXPECT_NE(kstub_bus_to_virt(desc[0], 0x200000), nullptr);
}

struct CfgCase {
	const char *name;
	uint32_t reg, value;
	uint32_t reg2, value2;	// reg2 0: none
	int init;		// what the module start returns
};

class ProbeConfig : public DriverTest,
		    public ::testing::WithParamInterface<CfgCase> {};

TEST_P(ProbeConfig, ConfigurationDecidesProbe)
{
	const CfgCase &c = GetParam();
	auto place = [&](uint32_t reg, uint32_t v) {
		uint32_t *slot = nullptr;
		static const uint32_t regs[3][2][2] = {
			{ { ZPD_REG_NET_F2C_NUM, ZPD_REG_NET_F2C_SIZE }, { ZPD_REG_NET_C2F_NUM, ZPD_REG_NET_C2F_SIZE } },
			{ { ZPD_REG_IMG_F2C_NUM, ZPD_REG_IMG_F2C_SIZE }, { ZPD_REG_IMG_C2F_NUM, ZPD_REG_IMG_C2F_SIZE } },
			{ { ZPD_REG_MSC_F2C_NUM, ZPD_REG_MSC_F2C_SIZE }, { ZPD_REG_MSC_C2F_NUM, ZPD_REG_MSC_C2F_SIZE } },
		};
		if (reg == ZPD_REG_CFG_VERSION) {
			cfg.version = v;
			return;
		}
		if (reg == ZPD_REG_FPGA_PARA) {
			cfg.fpgaPara = v;
			return;
		}
		for (int ch = 0; ch < 3; ch++)
			for (int d = 0; d < 2; d++) {
				if (regs[ch][d][0] == reg)
					slot = &cfg.num[ch][d];
				if (regs[ch][d][1] == reg)
					slot = &cfg.size[ch][d];
			}
		ASSERT_NE(slot, nullptr);
		*slot = v;
	};
	place(c.reg, c.value);
	if (c.reg2)
		place(c.reg2, c.value2);
	Load(c.init);

	uint32_t ctrl = fpgaSimRegRead(sim, ZPD_REG_CPU_CTRL);
	if (c.init == 0) {
		EXPECT_EQ(ctrl, ZPD_CPU_CTRL_DRIVER_READY);
		EXPECT_TRUE(kstub_pci_bound(fpgaSimPciDev(sim)));
	} else {
		EXPECT_EQ(ctrl & ZPD_CPU_CTRL_DRIVER_READY, 0u);
		EXPECT_FALSE(kstub_pci_bound(fpgaSimPciDev(sim)));
		// the probe gave its vectors back
		EXPECT_EQ(fpgaSimRaiseMsi(sim, 2), -1);
	}
}

const CfgCase cfgCases[] = {
	{ "Version2", ZPD_REG_CFG_VERSION, 2, 0, 0, 1 },
	{ "NetBufferSize2048", ZPD_REG_NET_F2C_SIZE, 2048, 0, 0, 1 },
	{ "NetCountNotPowerOf2", ZPD_REG_NET_C2F_NUM, 6, 0, 0, 1 },
	{ "NetCount256", ZPD_REG_NET_F2C_NUM, 256, 0, 0, 1 },
	{ "ImgCount3", ZPD_REG_IMG_F2C_NUM, 3, 0, 0, 1 },
	{ "ImgCount6Accepted", ZPD_REG_IMG_F2C_NUM, 6, 0, 0, 0 },
	{ "ImgSizeMaxAccepted", ZPD_REG_IMG_C2F_SIZE, 0xA00000, 0, 0, 0 },
	{ "ImgSizeAboveMax", ZPD_REG_IMG_C2F_SIZE, 0xA00004, 0, 0, 1 },
	{ "ImgSizeNotMultipleOf4", ZPD_REG_IMG_F2C_SIZE, 0x100002, 0, 0, 1 },
	{ "MscCount6", ZPD_REG_MSC_F2C_NUM, 6, ZPD_REG_MSC_C2F_NUM, 6, 1 },
	{ "MscCountsDiffer", ZPD_REG_MSC_F2C_NUM, 16, ZPD_REG_MSC_C2F_NUM, 8, 1 },
	{ "MscSizeNotMultipleOf4", ZPD_REG_MSC_C2F_SIZE, 0x4001, 0, 0, 1 },
	{ "FpgaParaByte3Zero", ZPD_REG_FPGA_PARA, 0x00030000, 0, 0, 1 },
	{ "FpgaParaByte2Zero", ZPD_REG_FPGA_PARA, 0x10000000, 0, 0, 1 },
};

INSTANTIATE_TEST_SUITE_P(Table, ProbeConfig, ::testing::ValuesIn(cfgCases),
			 [](const auto &info) { return std::string(info.param.name); });

TEST_F(DriverTest, FewerThanEightMsiVectorsFailProbe)
{
	sim = fpgaSimCreate(&cfg);
	kstub_pci_set_msi_limit(fpgaSimPciDev(sim), 4);
	loaded = true;
	EXPECT_EQ(init_module(), 1);
	EXPECT_FALSE(kstub_pci_bound(fpgaSimPciDev(sim)));
	EXPECT_EQ(fpgaSimRaiseMsi(sim, 0), -1);	// MSI disabled again
	EXPECT_EQ(fpgaSimRegRead(sim, ZPD_REG_CPU_CTRL) & ZPD_CPU_CTRL_DRIVER_READY, 0u);
}

TEST_F(DriverTest, ModuleWithoutFpgaReturnsOneAndKeepsDevices)
{
	loaded = true;
	EXPECT_EQ(init_module(), 1);
	EXPECT_EQ(kstub_cdev_node_mode(ZPD_DRIVER_NAME), 0600);
	EXPECT_NE(kstub_netdev_find("zoq0"), nullptr);
	EXPECT_EQ(kstub_cdev_open(ZPD_DRIVER_NAME, O_RDWR | O_NONBLOCK, &file), -EAGAIN);
	EXPECT_EQ(kstub_netdev_open(kstub_netdev_find("zoq0")), -ENOMEM);
}

TEST_F(DriverTest, ExitWithInterfaceUpClearsControlAndRemovesEverything)
{
	Load();
	struct net_device *dev = kstub_netdev_find("zoq0");
	ASSERT_EQ(kstub_netdev_open(dev), 0);
	std::vector<uint8_t> f(100, 0xAB);
	ASSERT_EQ(kstub_netdev_xmit(dev, f.data(), f.size()), 0);
	kstub_softirq_drain();		// a batch is with the FPGA
	fpgaSimRaiseMsi(sim, ZPD_MSI_NET_C2F);	// completion pending at exit

	Unload();
	EXPECT_EQ(fpgaSimRegRead(sim, ZPD_REG_CPU_CTRL), 0u);
	EXPECT_EQ(kstub_netdev_find("zoq0"), nullptr);
	EXPECT_EQ(kstub_cdev_node_mode(ZPD_DRIVER_NAME), -1);
	EXPECT_FALSE(kstub_pci_bound(fpgaSimPciDev(sim)));
	EXPECT_EQ(kstub_softirq_drain(), 0);	// nothing left scheduled
}

} // namespace
