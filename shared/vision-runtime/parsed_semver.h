// A semantic version as the descriptions keep it: the module library's
// semver_t, owning its two texts (copies duplicate them, destruction
// releases them), so that loading programs again and again leaks nothing.
#ifndef VISION_PARSED_SEMVER_H
#define VISION_PARSED_SEMVER_H

#include <string>

#include "semver.h"

class ParsedSemver : public semver_t {
public:
	ParsedSemver();
	ParsedSemver(const ParsedSemver& other);
	ParsedSemver& operator=(const ParsedSemver& other);
	~ParsedSemver();

	// semver_parse into this record (zeroed first); false, the record
	// zeroed again, when the text is refused.
	bool parse(const std::string& text);

private:
	void release();
};

#endif
