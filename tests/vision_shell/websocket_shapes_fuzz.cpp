// Large client messages of any shape, each made from a short recipe
// (message_recipe.h): parsed in time proportional to their length, taken
// or refused when their value would take more than their length allows
// (some 9 MB for the longest a recipe makes). Apart
// from websocket_messages_fuzz so that these slow inputs leave that target
// its pace.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "fuzz_seeds.h"
#include "message_checks.h"
#include "message_recipe.h"

namespace {

// A linear parse takes about a microsecond per byte here at the most, with
// the sanitizers; one that grows with the square of the length takes far
// more once a message reaches some tens of kilobytes.
constexpr std::size_t timed_from = 64 * 1024;
constexpr double most_seconds_per_byte = 25e-6;

// Seconds to classify the text and drop what it made, as the server does.
double seconds_to_classify(const std::string& text)
{
	const auto start = std::chrono::steady_clock::now();
	classify_text_message(text);
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string recipe(std::initializer_list<uint8_t> bytes)
{
	return std::string(bytes.begin(), bytes.end());
}

void write_seeds(const FuzzSeeds& seeds)
{
	using R = MessageRecipe;
	// Empty objects up to the size limit, as one client sent.
	seeds.add("empty-objects", recipe({R::array, R::empty_object, 0xff, 0xff, 0x0f}));
	seeds.add("zeros", recipe({R::array, R::number, 0, 0xff, 0xff, 0x0f}));
	// [[0,0],[0,0],...], as "get_pixel_values" takes them.
	seeds.add("points", recipe({R::array, R::array, R::number, 0, 1, 0, 0, 0xff, 0xff, 0x0f}));
	seeds.add("members", recipe({R::object, 0, R::empty_array, 0xff, 0xff, 0x0f}));
	seeds.add("same-key", recipe({R::object, 1, R::literal, 2, 0xff, 0xff, 0x0f}));
	seeds.add("deep", recipe({R::nesting, 200, 1, R::number, 1}));
	seeds.add("arrays-of-deep", recipe({R::array, R::nesting, 100, 0, R::empty_object, 0xff, 0xff, 0x0f}));
	seeds.add("long-string", recipe({R::string, 1, 0xff, 0xff, 0xff}));
	seeds.add("long-number", recipe({R::number, 7, 0xff, 0xff, 0xff}));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	write_fuzz_seeds_if_asked(write_seeds);
	return 0;
}

// A large message is timed: too slow a parse counts only when a second one
// is too slow as well, so that a moment's stall of the machine is not taken
// for the parser's. The replies of the smaller ones are checked (for large
// ones that would take most of the run).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::string text = MessageRecipe(data, size).message();
	if (text.size() < timed_from) {
		check_classified(text, classify_text_message(text));
		return 0;
	}
	const double most = most_seconds_per_byte * text.size();
	if (seconds_to_classify(text) > most && seconds_to_classify(text) > most)
		abort();
	return 0;
}
