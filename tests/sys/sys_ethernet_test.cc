// Network settings of zoq0 (a TAP device in the test's own network
// namespace), read back from the kernel independently of the module.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "sys_fixture.h"

using modtest::Answer;
using modtest::Payload;

namespace {

// Writes the network parameters of zoq0 through the module's receive path, then checks them twice:
// in the kernel's own view, taken from getifaddrs, interface ioctls and /proc/net/route, and in
// what the module reads back. Writes go through set(), which keeps just the completion code, while
// reads use call() and compare payload bytes. The settings live in the kernel's interface and not
// in the fixture, so they outlast a test, and a test that needs a connected network first calls
// bringUp().
constexpr uint8_t kAddr = SYS_OID_ETH_FIRST + SYS_ETH_IP_ADDR;
constexpr uint8_t kMask = SYS_OID_ETH_FIRST + SYS_ETH_NETMASK;
constexpr uint8_t kGw = SYS_OID_ETH_FIRST + SYS_ETH_GATEWAY;
constexpr uint8_t kMac = SYS_OID_ETH_FIRST + SYS_ETH_MAC;
constexpr uint8_t kMtu = SYS_OID_ETH_FIRST + SYS_ETH_MTU;
constexpr uint8_t kRun = SYS_OID_ETH_FIRST + SYS_ETH_RUN_STATE;

// a.b.c.d as the master writes it: first octet most significant.
uint32_t ip(const char *text)
{
	in_addr a{};
	inet_pton(AF_INET, text, &a);
	return ntohl(a.s_addr);
}

// Address or netmask of zoq0 as the kernel lists it.
std::string kernelAddr(bool netmask)
{
	// The result stays empty when the listing fails or zoq0 has no IPv4 address. With several
	// addresses the last one listed wins.
	ifaddrs *list = nullptr;
	std::string out;
	if (getifaddrs(&list))
		return out;
	for (ifaddrs *i = list; i; i = i->ifa_next) {
		sockaddr *sa = netmask ? i->ifa_netmask : i->ifa_addr;
		// getifaddrs lists an interface once per address and family, and ifa_addr may be null, so
		// it is tested before its family is read. The family is taken from the address even when
		// the netmask is wanted.
		if (std::string(i->ifa_name) != "zoq0" || !i->ifa_addr ||
		    i->ifa_addr->sa_family != AF_INET || !sa)
			continue;
		char buf[INET_ADDRSTRLEN];
		inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(sa)->sin_addr, buf, sizeof(buf));
		out = buf;
	}
	freeifaddrs(list);
	return out;
}

// The socket serves just as a handle for the ioctl. The result is a union, so read only the member
// that belongs to req, such as ifr_mtu for SIOCGIFMTU. If the ioctl fails, the test is marked
// failed and the member is still zero.
ifreq kernelIf(unsigned long req)
{
	ifreq ifr{};
	std::snprintf(ifr.ifr_name, IFNAMSIZ, "zoq0");
	int fd = socket(AF_INET, SOCK_DGRAM, 0);
	EXPECT_EQ(ioctl(fd, req, &ifr), 0);
	close(fd);
	return ifr;
}

// Gateways of the default routes in the kernel's routing table.
std::vector<std::string> defaultGateways()
{
	std::ifstream f("/proc/net/route");
	std::string line;
	std::vector<std::string> gws;
	// The first line of the table holds the column titles.
	std::getline(f, line);
	while (std::getline(f, line)) {
		std::istringstream in(line);
		std::string ifname, dst, gw, flags, refcnt, use, metric, mask;
		in >> ifname >> dst >> gw >> flags >> refcnt >> use >> metric >> mask;
		// A default route has both destination and mask zero; the mask is compared too because a
		// narrower route could also start at 0.0.0.0.
		if (dst != "00000000" || mask != "00000000")
			continue;
		in_addr a{};
		a.s_addr = static_cast<in_addr_t>(std::stoul(gw, nullptr, 16));
		gws.push_back(std::string(inet_ntoa(a)) + "@" + ifname);
	}
	return gws;
}

} // namespace

class SysEthernetTest : public SysTest {
protected:
	void SetUp() override
	{
		SysTest::SetUp();
		ASSERT_EQ(if_nametoindex("zoq0") != 0, true) << "run in the test namespace";
	}
	uint8_t set(uint8_t oid, const Payload &p) { return call(kWrite, oid, p).cec; }
	// Leaves zoq0 up with an address and mask, which gives the kernel a connected network in which
	// a gateway can be reached.
	void bringUp(const char *addr, const char *mask)
	{
		ASSERT_EQ(set(kAddr, Payload().u32(ip(addr))), 0);
		ASSERT_EQ(set(kMask, Payload().u32(ip(mask))), 0);
		ASSERT_EQ(set(kRun, Payload().u8(1)), 0);
	}
};

TEST_F(SysEthernetTest, AddressAndNetmaskReachTheKernelAndReadBack)
{
	ASSERT_EQ(set(kAddr, Payload().u32(ip("10.20.30.40"))), 0);
	ASSERT_EQ(set(kMask, Payload().u32(ip("255.255.240.0"))), 0);
	EXPECT_EQ(kernelAddr(false), "10.20.30.40");
	EXPECT_EQ(kernelAddr(true), "255.255.240.0");

	Answer a = call(kRead, kAddr);
	EXPECT_EQ(a.payload, (std::vector<uint8_t>{ 40, 30, 20, 10 }));
	Answer m = call(kRead, kMask);
	EXPECT_EQ(m.payload, (std::vector<uint8_t>{ 0, 0xf0, 0xff, 0xff }));
}

TEST_F(SysEthernetTest, MtuReachesTheKernelAndOutOfRangeIsRefused)
{
	ASSERT_EQ(set(kMtu, Payload().u16(1400)), 0);
	EXPECT_EQ(kernelIf(SIOCGIFMTU).ifr_mtu, 1400);
	// 1400 is 0x0578, so the low byte 0x78 comes first.
	EXPECT_EQ(call(kRead, kMtu).payload, (std::vector<uint8_t>{ 0x78, 0x05 }));

	// 67 is one below 68, the smallest MTU IPv4 allows. The kernel must still hold 1400 after the
	// refusal.
	EXPECT_EQ(set(kMtu, Payload().u16(67)), IPS_MSC_CEC_SET_FAILED);
	EXPECT_EQ(kernelIf(SIOCGIFMTU).ifr_mtu, 1400);
}

TEST_F(SysEthernetTest, MacAddressReachesTheKernelAndMulticastIsRefused)
{
	std::vector<uint8_t> mac{ 0x02, 0x11, 0x22, 0x33, 0x44, 0x55 };
	ASSERT_EQ(set(kMac, Payload().bytes(mac)), 0);
	ifreq ifr = kernelIf(SIOCGIFHWADDR);
	EXPECT_EQ(std::vector<uint8_t>(ifr.ifr_hwaddr.sa_data, ifr.ifr_hwaddr.sa_data + 6), mac);
	EXPECT_EQ(call(kRead, kMac).payload, mac);

	// The lowest bit of the first octet marks a group address, so 0x01 is multicast. The all-zero
	// address is refused as well, and the address set before must survive both attempts.
	EXPECT_EQ(set(kMac, Payload().bytes({ 0x01, 0, 0x5e, 0, 0, 1 })), IPS_MSC_CEC_SET_FAILED);
	EXPECT_EQ(set(kMac, Payload().bytes({ 0, 0, 0, 0, 0, 0 })), IPS_MSC_CEC_SET_FAILED);
	EXPECT_EQ(call(kRead, kMac).payload, mac);
}

TEST_F(SysEthernetTest, RunStateTwoBringsTheInterfaceUpAndKeepsOtherFlags)
{
	ASSERT_EQ(set(kRun, Payload().u8(0)), 0);
	short before = kernelIf(SIOCGIFFLAGS).ifr_flags;
	EXPECT_EQ(call(kRead, kRun).payload, (std::vector<uint8_t>{ 0 }));

	ASSERT_EQ(set(kRun, Payload().u8(2)), 0);
	short after = kernelIf(SIOCGIFFLAGS).ifr_flags;
	EXPECT_TRUE(after & IFF_UP);
	// IFF_RUNNING is left out of the comparison because the kernel derives it from the link state.
	// The other flags must be equal, so a write may not simply replace the whole flag word.
	EXPECT_EQ(after & ~(IFF_UP | IFF_RUNNING), before & ~(IFF_UP | IFF_RUNNING));
	// Any state written as 2 reads back as 1: the answer tells whether the interface is up, not
	// which number was sent.
	EXPECT_EQ(call(kRead, kRun).payload, (std::vector<uint8_t>{ 1 }));

	ASSERT_EQ(set(kRun, Payload().u8(0)), 0);
	EXPECT_FALSE(kernelIf(SIOCGIFFLAGS).ifr_flags & IFF_UP);
}

TEST_F(SysEthernetTest, GatewayReplacesTheDefaultRoute)
{
	bringUp("192.168.77.5", "255.255.255.0");
	ASSERT_EQ(set(kGw, Payload().u32(ip("192.168.77.1"))), 0);
	EXPECT_EQ(defaultGateways(), (std::vector<std::string>{ "192.168.77.1@zoq0" }));

	// Comparing the whole list shows that the old default route is gone, not merely joined by a
	// second one.
	ASSERT_EQ(set(kGw, Payload().u32(ip("192.168.77.254"))), 0);
	EXPECT_EQ(defaultGateways(), (std::vector<std::string>{ "192.168.77.254@zoq0" }));

	// a gateway outside every connected network cannot be reached
	EXPECT_EQ(set(kGw, Payload().u32(ip("172.31.0.1"))), IPS_MSC_CEC_SET_FAILED);
}

TEST_F(SysEthernetTest, WritesNeedTheParameterLength)
{
	struct Case {
		uint8_t oid;
		// The accepted lengths are 4 bytes for address, mask and gateway, 6 for the MAC, 2 for the
		// MTU and 1 for the run state. The cases cover short, long and empty payloads.
		size_t bad;
	} cases[] = { { kAddr, 3 }, { kMask, 5 }, { kGw, 0 }, { kMac, 4 }, { kMtu, 4 }, { kRun, 2 } };
	for (const Case &c : cases) {
		Payload p;
		for (size_t i = 0; i < c.bad; i++)
			p.u8(1);
		EXPECT_EQ(set(c.oid, p), IPS_MSC_CEC_INVALID_PAYLOAD_LEN) << int(c.oid);
	}
}

TEST_F(SysEthernetTest, MissingInterfaceAnswersGetAndSetFailed)
{
	// Renaming makes zoq0 disappear for the module without destroying the device. The checks in
	// between do not end the test when they fail, so the name is still put back for the tests that
	// follow.
	ASSERT_EQ(system("ip link set zoq0 name zoqX"), 0);
	EXPECT_EQ(call(kRead, kMtu).cec, IPS_MSC_CEC_GET_FAILED);
	EXPECT_EQ(set(kMtu, Payload().u16(1500)), IPS_MSC_CEC_SET_FAILED);
	ASSERT_EQ(system("ip link set zoqX name zoq0"), 0);
}
