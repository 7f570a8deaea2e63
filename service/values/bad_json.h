// A JSON document or value of the wrong shape, with the thrower's text.
#ifndef VISION_BAD_JSON_H
#define VISION_BAD_JSON_H

#include <stdexcept>
#include <string>

class BadJSON : public std::runtime_error {
public:
	explicit BadJSON(const std::string& text) : std::runtime_error(text) {}
};

#endif
