// Captures what the code under test writes to standard error (or standard
// output) into a temporary file for byte-exact checks.
#pragma once

#include <string>

class StreamCapture {
public:
	explicit StreamCapture(int fd = 2);
	~StreamCapture();
	StreamCapture(const StreamCapture &) = delete;
	StreamCapture &operator=(const StreamCapture &) = delete;

	// Everything written since construction (or the last take()).
	std::string take();

private:
	int fd_;
	int saved_;
	int file_;
};
