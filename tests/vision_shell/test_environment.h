// The runtime's environment in the tests: nothing the runtime reads set,
// configurations for a server on loopback, and whether IPv6 is at hand.
#ifndef TESTS_VISION_SHELL_TEST_ENVIRONMENT_H
#define TESTS_VISION_SHELL_TEST_ENVIRONMENT_H

#include <string>
#include <vector>

#include "configuration.h"

// Unsets every variable the runtime reads.
void clear_runtime_environment();
// Whether this machine can listen on and reach ::1.
bool ipv6_available();

// A configuration from the given command-line options ("--name=value"),
// which replace these: no config file, websocket on 127.0.0.1 with a port
// the system chooses.
Configuration test_configuration(const std::vector<std::string>& options = {});

#endif
