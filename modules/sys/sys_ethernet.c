/*
 * "Ethernet Gateway ..." objects: address, netmask, default gateway, MAC
 * address, MTU and run state of zoq0 through the kernel's interface and
 * routing ioctls. The descriptor's spare word selects the parameter.
 */
#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <net/route.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "sys_objects.h"

/* Reads and writes the settings of one network interface through ioctls on a socket opened for
   each request. Both entry points take the parameter index from the object descriptor, get a
   socket and a prepared ifreq from openIfRequest, and leave the single parameter to readParam or
   writeParam. They then close the socket and turn a failure into an error code in the answer. This
   table holds the exact payload length of a write, by parameter index. */
static const uint8_t ethPayloadLen[SYS_ETH_PARAM_COUNT] = { 4, 4, 4, 6, 2, 1 };

/* The socket carries no traffic and only serves as a handle for the ioctls. A negative result
   means failure; otherwise the caller has to close the descriptor. */
static int openIfRequest(struct ifreq *ifr, const char *fnc)
{
	int fd = socket(AF_INET, SOCK_DGRAM, 0);

	if (fd < 0)
		ipsLogPrint(IPS_LOG_ERROR, fnc, "socket: %s", strerror(errno));
	memset(ifr, 0, sizeof(*ifr));
	/* Cuts an overlong name to fit and still terminates it. */
	snprintf(ifr->ifr_name, IFNAMSIZ, "%s", SYS_ETH_IFNAME);
	ifr->ifr_addr.sa_family = AF_INET;
	return fd;
}

/* IPv4 address as the master sees it: first octet most significant. */
static uint32_t sockaddrToU32(const struct sockaddr *sa)
{
	return ntohl(((const struct sockaddr_in *)(const void *)sa)->sin_addr.s_addr);
}

/* Inverse of sockaddrToU32. The memset also clears the port and padding, and v = 0 yields the
   wildcard address 0.0.0.0. */
static void u32ToSockaddr(uint32_t v, struct sockaddr *sa)
{
	struct sockaddr_in *in = (struct sockaddr_in *)(void *)sa;

	memset(in, 0, sizeof(*in));
	in->sin_family = AF_INET;
	in->sin_addr.s_addr = htonl(v);
}

/* buf must hold INET_ADDRSTRLEN bytes; the returned text lies in it and lives only as long as the
   caller's array. */
static const char *addrText(uint32_t v, char *buf)
{
	struct in_addr a = { .s_addr = htonl(v) };

	return inet_ntop(AF_INET, &a, buf, INET_ADDRSTRLEN);
}

/* Returns 0 on success and 1 after logging, so callers can pass the result straight on as their
   own. */
static int ioctlLogged(int fd, unsigned long req, void *arg, const char *what, const char *fnc)
{
	if (ioctl(fd, req, arg) == 0)
		return 0;
	ipsLogPrint(IPS_LOG_ERROR, fnc, "%s on '%s' failed: %s", what, SYS_ETH_IFNAME,
		    strerror(errno));
	return 1;
}

/* Reads the parameter into the answer; 0, or 1 when it cannot be read. */
static int readParam(int fd, struct ifreq *ifr, uint32_t idx, MscStream *tx)
{
	const char *fnc = "getEthernetParam";
	char text[INET_ADDRSTRLEN];
	const uint8_t *mac;
	uint32_t v;

	switch (idx) {
	case SYS_ETH_IP_ADDR:
	case SYS_ETH_NETMASK:
		if (ioctlLogged(fd, idx == SYS_ETH_IP_ADDR ? SIOCGIFADDR : SIOCGIFNETMASK, ifr,
				idx == SYS_ETH_IP_ADDR ? "SIOCGIFADDR" : "SIOCGIFNETMASK", fnc))
			return 1;
		/* ifr_addr and ifr_netmask share one union in the ifreq, so only the member that belongs
		   to the request just made is meaningful. */
		v = sockaddrToU32(idx == SYS_ETH_IP_ADDR ? &ifr->ifr_addr : &ifr->ifr_netmask);
		ipsLogPrint(IPS_LOG_DEBUG, fnc,
			    idx == SYS_ETH_IP_ADDR ? "IF '%s' IP Address: %s" :
						     "IF '%s' IP Subnet Mask: %s",
			    ifr->ifr_name, addrText(v, text));
		ipsStreamPutU32(tx, v);
		return 0;
	case SYS_ETH_MAC:
		if (ioctlLogged(fd, SIOCGIFHWADDR, ifr, "SIOCGIFHWADDR", fnc))
			return 1;
		mac = (const uint8_t *)ifr->ifr_hwaddr.sa_data;
		ipsLogPrint(IPS_LOG_DEBUG, fnc, "IF '%s' MAC Address: %02x:%02x:%02x:%02x:%02x:%02x",
			    ifr->ifr_name, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
		ipsStreamPutBytes(tx, mac, 6);
		return 0;
	case SYS_ETH_MTU:
		if (ioctlLogged(fd, SIOCGIFMTU, ifr, "SIOCGIFMTU", fnc))
			return 1;
		ipsLogPrint(IPS_LOG_DEBUG, fnc, "IF '%s' MTU: %d", ifr->ifr_name, ifr->ifr_mtu);
		ipsStreamPutU16(tx, (uint16_t)ifr->ifr_mtu);
		return 0;
	case SYS_ETH_RUN_STATE:
		if (ioctlLogged(fd, SIOCGIFFLAGS, ifr, "SIOCGIFFLAGS", fnc))
			return 1;
		ipsLogPrint(IPS_LOG_DEBUG, fnc,
			    (ifr->ifr_flags & IFF_UP) ? "IF '%s' is running" : "IF '%s' is down",
			    ifr->ifr_name);
		/* Reports the administrative up flag as 1 or 0, not whether a cable is connected. */
		ipsStreamPutU8(tx, (ifr->ifr_flags & IFF_UP) ? 1 : 0);
		return 0;
	default:	/* the gateway is write-only */
		ipsLogPrint(IPS_LOG_ERROR, fnc, "Ethernet parameter %u cannot be read", idx);
		return 1;
	}
}

void getEthernetParam(MscReqCtx *ctx)
{
	uint32_t idx = ctx->pObjDesc->reserved;
	struct ifreq ifr;
	int fd, rc;

	if (sysRequireEmptyPayload(ctx))
		return;
	fd = openIfRequest(&ifr, __func__);
	if (fd < 0) {
		ipsMscSetCec(ctx, IPS_MSC_CEC_GET_FAILED);
		return;
	}
	rc = readParam(fd, &ifr, idx, &ctx->tx);
	close(fd);
	if (rc) {
		/* Rewinds the answer so that an error carries no payload. */
		ipsStreamTxSetPos(&ctx->tx, 0);
		ipsMscSetCec(ctx, IPS_MSC_CEC_GET_FAILED);
	}
}

/* Replaces the default route by one through the gateway. */
static int setDefaultGateway(int fd, uint32_t gw)
{
	struct rtentry rt;

	memset(&rt, 0, sizeof(rt));
	u32ToSockaddr(0, &rt.rt_dst);
	u32ToSockaddr(0, &rt.rt_genmask);
	u32ToSockaddr(0, &rt.rt_gateway);
	rt.rt_flags = RTF_UP | RTF_GATEWAY;
	/* whatever default route there was goes; failures mean there was none */
	ioctl(fd, SIOCDELRT, &rt);
	u32ToSockaddr(gw, &rt.rt_gateway);
	/* The second delete names the new gateway, so that an equal route still in the table does not
	   make the add fail as a duplicate. */
	ioctl(fd, SIOCDELRT, &rt);
	/* Only the add decides the result. */
	return ioctlLogged(fd, SIOCADDRT, &rt, "SIOCADDRT", "setEthernetParam");
}

static int writeParam(int fd, struct ifreq *ifr, uint32_t idx, const uint8_t *p)
{
	const char *fnc = "setEthernetParam";
	char text[INET_ADDRSTRLEN];
	/* The payload comes low byte first: 01 00 A8 C0 gives 0xC0A80001, which is 192.168.0.1. The
	   caller's buffer has six zeroed bytes, so reading four is fine for shorter parameters too; v
	   is used only for the three address cases. */
	uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 |
		     (uint32_t)p[3] << 24;

	switch (idx) {
	case SYS_ETH_IP_ADDR:
		ipsLogPrint(IPS_LOG_NOTICE, fnc, "Set IF '%s' IP Address: %s", ifr->ifr_name,
			    addrText(v, text));
		u32ToSockaddr(v, &ifr->ifr_addr);
		return ioctlLogged(fd, SIOCSIFADDR, ifr, "SIOCSIFADDR", fnc);
	case SYS_ETH_NETMASK:
		ipsLogPrint(IPS_LOG_NOTICE, fnc, "Set IF '%s' IP Subnet Mask: %s", ifr->ifr_name,
			    addrText(v, text));
		u32ToSockaddr(v, &ifr->ifr_netmask);
		return ioctlLogged(fd, SIOCSIFNETMASK, ifr, "SIOCSIFNETMASK", fnc);
	case SYS_ETH_GATEWAY:
		ipsLogPrint(IPS_LOG_NOTICE, fnc, "Set IF '%s' IP Gateway: %s", ifr->ifr_name,
			    addrText(v, text));
		return setDefaultGateway(fd, v);
	case SYS_ETH_MAC:
		/* Replaces the AF_INET that openIfRequest left in the same union; the kernel expects the
		   hardware type of the device here. */
		ifr->ifr_hwaddr.sa_family = ARPHRD_ETHER;
		memcpy(ifr->ifr_hwaddr.sa_data, p, 6);
		ipsLogPrint(IPS_LOG_NOTICE, fnc,
			    "Set IF '%s' MAC Address: %02x:%02x:%02x:%02x:%02x:%02x", ifr->ifr_name,
			    p[0], p[1], p[2], p[3], p[4], p[5]);
		return ioctlLogged(fd, SIOCSIFHWADDR, ifr, "SIOCSIFHWADDR", fnc);
	case SYS_ETH_MTU:
		/* Low byte first as well: DC 05 gives 0x05DC, an MTU of 1500. */
		ifr->ifr_mtu = p[0] | p[1] << 8;
		ipsLogPrint(IPS_LOG_NOTICE, fnc, "Set IF '%s' MTU: %d", ifr->ifr_name, ifr->ifr_mtu);
		return ioctlLogged(fd, SIOCSIFMTU, ifr, "SIOCSIFMTU", fnc);
	default:	/* SYS_ETH_RUN_STATE; other flags stay as they are */
		/* SIOCSIFFLAGS takes the whole flag word, so the current one has to be read before a
		   single bit can be changed. */
		if (ioctlLogged(fd, SIOCGIFFLAGS, ifr, "SIOCGIFFLAGS", fnc))
			return 1;
		/* Any non-zero byte brings the interface up, not just 1. */
		if (p[0]) {
			ifr->ifr_flags |= IFF_UP;
			ipsLogPrint(IPS_LOG_NOTICE, fnc, "Set IF '%s' up", ifr->ifr_name);
		} else {
			ifr->ifr_flags &= ~IFF_UP;
			ipsLogPrint(IPS_LOG_NOTICE, fnc, "Set IF '%s' down", ifr->ifr_name);
		}
		return ioctlLogged(fd, SIOCSIFFLAGS, ifr, "SIOCSIFFLAGS", fnc);
	}
}

void setEthernetParam(MscReqCtx *ctx)
{
	uint32_t idx = ctx->pObjDesc->reserved;
	uint8_t payload[6] = { 0 };
	struct ifreq ifr;
	int fd, rc;

	/* Guards the table lookup below and also writeParam, whose default branch would treat an
	   unknown index as the run state. */
	if (idx >= SYS_ETH_PARAM_COUNT) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Unknown Ethernet parameter %u", idx);
		ipsMscSetCec(ctx, IPS_MSC_CEC_SET_FAILED);
		return;
	}
	/* The exact match also bounds the copy below: the largest table entry is 6, the size of
	   payload. */
	if (ctx->hdr.PLL != ethPayloadLen[idx]) {
		ipsLogPrint(IPS_LOG_ERROR, __func__, "Invalid PayloadLen: %d", ctx->hdr.PLL);
		ipsMscSetCec(ctx, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
		return;
	}
	ipsStreamGetBytes(&ctx->rx, payload, ctx->hdr.PLL);

	/* Opened only after the checks, so the early returns above have no descriptor to close. */
	fd = openIfRequest(&ifr, __func__);
	if (fd < 0) {
		ipsMscSetCec(ctx, IPS_MSC_CEC_SET_FAILED);
		return;
	}
	rc = writeParam(fd, &ifr, idx, payload);
	close(fd);
	if (rc)
		ipsMscSetCec(ctx, IPS_MSC_CEC_SET_FAILED);
}
