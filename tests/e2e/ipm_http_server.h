// The HTTP image server's side of the queues, played by a test or a
// benchmark: /RXMQ_HTTPDB registered with the broker as module 3, the
// messages the broker forwards to it, and IMG_RELEASE for an image it no
// longer references.
#pragma once

#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <mqueue.h>

#include "queue_probe.h"

extern "C" {
#include "ips_msg.h"
}

namespace e2e {

class HttpServerQueue {
public:
	// Creates the queue and registers it; the broker must be running.
	HttpServerQueue()
	{
		struct mq_attr attr = {};
		attr.mq_maxmsg = IPS_MQ_DEPTH_HTTPDB;
		attr.mq_msgsize = IPS_MQ_MSG_SIZE;
		q_ = mq_open(IPS_MQ_NAME_RX_HTTPDB, O_RDWR | O_CREAT, 0600, &attr);
		if (q_ == (mqd_t)-1)
			throw std::runtime_error("mq_open(" IPS_MQ_NAME_RX_HTTPDB ")");

		IpsMsg m = message(IPS_EVENT_TYPE_REGISTER_IPSM);
		m.reg.nameLen = strlen(IPS_MQ_NAME_RX_HTTPDB);
		memcpy(m.reg.name, IPS_MQ_NAME_RX_HTTPDB, m.reg.nameLen);
		send(IPS_MQ_NAME_RX_MBR, m, IPS_MSG_LEN_REGISTER);
	}
	~HttpServerQueue() { mq_close(q_); }
	HttpServerQueue(const HttpServerQueue &) = delete;
	HttpServerQueue &operator=(const HttpServerQueue &) = delete;

	// Next forwarded message, waiting at most ms.
	bool next(IpsMsg &m, unsigned ms)
	{
		struct timespec dl;
		clock_gettime(CLOCK_REALTIME, &dl);
		dl.tv_sec += ms / 1000;
		dl.tv_nsec += (long)(ms % 1000) * 1000000L;
		if (dl.tv_nsec >= 1000000000L) {
			dl.tv_sec++;
			dl.tv_nsec -= 1000000000L;
		}
		return mq_timedreceive(q_, reinterpret_cast<char *>(m.raw), sizeof(m.raw), nullptr,
				       &dl) >= 0;
	}

	// Image i goes back to the broker, which returns it to the FPGA.
	static void release(uint32_t i)
	{
		IpsMsg m = message(IPS_EVENT_TYPE_IMG_RELEASE);
		m.img.imgIdx = (uint8_t)i;
		send(IPS_MQ_NAME_TX_MBR, m, IPS_MSG_LEN_IMG);
	}

	// One message to a queue of the system.
	static void send(const char *queue, const IpsMsg &m, size_t len)
	{
		if (!queueprobe::sendTo(queue, m.raw, len, m.hdr.prior))
			throw std::runtime_error(std::string("mq_send to ") + queue);
	}

	static IpsMsg message(IpsEventType type)
	{
		IpsMsg m = {};
		m.hdr.eType = (uint8_t)type;
		m.hdr.prior = IPS_MSG_PRIO_NORMAL;
		m.hdr.txMid = IPS_MID_HTTPDB;
		return m;
	}

private:
	mqd_t q_ = (mqd_t)-1;
};

} // namespace e2e
