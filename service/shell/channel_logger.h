// The logger every component of the vision runtime owns: records carry the
// logging library's trivial severity (trace 0 .. fatal 5) and a Channel
// attribute naming the component.
#ifndef VISION_SHELL_CHANNEL_LOGGER_H
#define VISION_SHELL_CHANNEL_LOGGER_H

#include <string>

#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>
#include <boost/log/trivial.hpp>

using severity_level = boost::log::trivial::severity_level;
using ChannelLogger = boost::log::sources::severity_channel_logger_mt<severity_level, std::string>;

// Writes one record at the given severity on the logger's channel.
#define SHELL_LOG(logger, severity) BOOST_LOG_SEV(logger, boost::log::trivial::severity)

#endif
