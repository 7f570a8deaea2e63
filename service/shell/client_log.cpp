#include "client_log.h"

namespace {

thread_local ClientLines* current_lines = nullptr;

} // namespace

ClientLines* ClientLines::current()
{
	return current_lines;
}

ClientLines::Scope::Scope(ClientLines& lines) : previous_(current_lines)
{
	current_lines = &lines;
}

ClientLines::Scope::~Scope()
{
	current_lines = previous_;
}

ClientLog::ClientLog(boost::asio::io_context& loop, ChannelLogger& logger)
	: limit_(burst, period), timer_(loop), logger_(logger)
{
}

ClientLog::~ClientLog()
{
	report();
}

bool ClientLog::take(const std::string& kind)
{
	if (limit_.take(kind))
		return true;
	if (!armed_) {
		armed_ = true;
		timer_.expires_at(limit_.period_end());
		timer_.async_wait([this](const boost::system::error_code& ec) {
			if (ec)
				return; // cancelled: the server is going
			armed_ = false;
			report();
		});
	}
	return false;
}

void ClientLog::report()
{
	const std::string withheld = limit_.read_out();
	if (!withheld.empty())
		SHELL_LOG(logger_, warning) << "Log lines withheld in the last " << period.count()
					    << " s: " << withheld;
}
