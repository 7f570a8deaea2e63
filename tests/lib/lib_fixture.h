// Configures the library for one test and restores a clean state after it.
#pragma once

#include <cstring>
#include <string>

#include "ips_lib.h"
#include "ips_lib_testing.h"

inline int configureLib(unsigned level, const char *name, unsigned id)
{
	IpsModuleCfg cfg;

	std::memset(&cfg, 0, sizeof(cfg));
	std::strncpy(cfg.name, name, sizeof(cfg.name) - 1);
	cfg.moduleId = static_cast<uint8_t>(id);
	return ipsLibConfigure(level, cfg);
}

// The state after start-up with no buffers but MSC sizes the library accepts,
// and the given handle standing for /RXMQ_MBR.
inline int setupStartedLib(mqd_t mbrRx)
{
	IpsLibTestSetup s;

	std::memset(&s, 0, sizeof(s));
	s.msc[0].size = s.msc[1].size = IPS_MSC_BUF_SIZE_MIN;
	s.mbrRxMq = mbrRx;
	s.mbrTxMq = (mqd_t)-1;
	return ipsLibTestSetupChannels(&s);
}
