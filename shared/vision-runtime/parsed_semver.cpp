/*
 * Manages the two heap texts of a semver_t: copying duplicates them, and release, shared by parse
 * and the destructor, frees them and zeroes the record.
 */
#include "parsed_semver.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

char* duplicate(const char* text)
{
	if (!text)
		return nullptr;
	char* copy = strdup(text);
	if (!copy)
		throw std::bad_alloc();
	return copy;
}

} // namespace

ParsedSemver::ParsedSemver() : semver_t{}
{
}

ParsedSemver::ParsedSemver(const ParsedSemver& other) : semver_t(other)
{
	// The base copy shares other's pointers; they are cleared first so that release, after a
	// failed duplicate, cannot free other's texts.
	metadata = nullptr;
	prerelease = nullptr;
	metadata = duplicate(other.metadata);
	try {
		prerelease = duplicate(other.prerelease);
	} catch (...) {
		release();
		throw;
	}
}

ParsedSemver& ParsedSemver::operator=(const ParsedSemver& other)
{
	if (this != &other) {
		ParsedSemver copy(other);
		// The old texts leave with copy; a throw while copying leaves this record unchanged.
		std::swap(static_cast<semver_t&>(*this), static_cast<semver_t&>(copy));
	}
	return *this;
}

ParsedSemver::~ParsedSemver()
{
	release();
}

bool ParsedSemver::parse(const std::string& text)
{
	release();
	if (semver_parse(text.c_str(), this) == 0)
		return true;
	release();
	return false;
}

void ParsedSemver::release()
{
	semver_free(this);
	static_cast<semver_t&>(*this) = semver_t{};
}
