// Seeds that a fuzz target makes itself with the code it tests, for formats
// with no text form (zoq_fuzz ... WRITES_SEEDS): the build runs the target
// once with ZOQ_FUZZ_WRITE_SEEDS naming a directory. Its
// LLVMFuzzerInitialize calls write_fuzz_seeds_if_asked first; that hands the
// writer the directory and ends the process, before any fuzzing.
#ifndef TESTS_SUPPORT_FUZZ_SEEDS_H
#define TESTS_SUPPORT_FUZZ_SEEDS_H

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

class FuzzSeeds {
public:
	explicit FuzzSeeds(std::string dir) : dir_(std::move(dir)) {}

	const std::string& dir() const { return dir_; }

	// One seed file; a failed write fails the build.
	void add(const std::string& name, const std::string& bytes) const
	{
		std::ofstream out(dir_ + "/" + name, std::ios::binary | std::ios::trunc);
		out << bytes;
		if (!out.flush()) {
			std::fprintf(stderr, "cannot write the seed %s/%s\n", dir_.c_str(), name.c_str());
			std::exit(1);
		}
	}

private:
	std::string dir_;
};

template <class Writer>
void write_fuzz_seeds_if_asked(Writer&& write)
{
	const char* dir = std::getenv("ZOQ_FUZZ_WRITE_SEEDS");
	if (!dir)
		return;
	write(FuzzSeeds(dir));
	std::exit(0);
}

#endif
