// The attacks on the websocket server that judge the manager's memory most:
// the largest messages, commands and documents, several at once, and
// connections closed while their message is parsed. They run in the
// sanitized build (the victim's promise, and memory given back within
// 64 MB) and beside a Release manager, where glibc's allocator gives
// memory back as on the camera: a peak less than 200 MB above where the
// row began, back within 32 MB of it within 10 s.
#include "adversary/row_runner.h"

namespace {

using namespace adversary;
using nlohmann::json;
using std::chrono::seconds;

const MemoryBounds kBounds = kSanitized ? MemoryBounds{ std::nullopt, 64 * 1024 } : MemoryBounds{ 200 * 1024, 32 * 1024 };

bool withoutError(const json &reply)
{
	return reply.contains("meta") && !reply["meta"].contains("error");
}

const std::vector<Row> &rows()
{
	static const std::vector<Row> table = {
		{ "a 32 MB number", [] { return sendsThenReads({ hugeNumber(kMostBytes) }); }, { { "replies came" } } },
		{ "an 8 MB number", [] { return sendsThenReads({ hugeNumber(8000000) }); }, { { "replies came" } } },
		{ "half a million empty objects, refused by their cost",
		  [] { return sendsThenReads({ refused(emptyObjects("objects", 500000)) }); }, { { "replies came" } } },
		{ "a million empty objects, refused by their cost",
		  [] { return sendsThenReads({ refused(emptyObjects("objects", 1000000)) }); }, { { "replies came" } } },
		{ "get_pixel_values for a million points",
		  [] {
			  return asks(pixelValues(1000000), "answered with values", [](const json &reply) {
				  return withoutError(reply) && reply.value(json::json_pointer("/param/v"), json()).size() == 1000000;
			  });
		  },
		  { { "an image delivered" }, { "replies came" }, promise("answered with values") }, seconds(3), false,
		  true },
		{ "a region of 200,000 runs",
		  [] { return asks(region(200000), "the region taken", withoutError); },
		  { { "an image delivered" }, { "replies came" }, promise("the region taken") }, seconds(3), false, true },
		{ "the document grown by patches", [] { return growsDocument(); },
		  { { "1 MB document merged" }, promise("the patch refused with the document error"),
		    promise("the document read back as merged") },
		  seconds(3), false, false, false, 100 * 1024 },
		{ "closes during a parse: 8 MB texts, each connection reset at once",
		  [] { return closesDuringParse(10, 8000000); }, { { "rounds", 10 }, promise(kConnectionsGone) },
		  seconds(6) },
		{ "three clients at once sending 32 MB numbers",
		  [] {
			  return sendAtOnce({ { hugeNumber(kMostBytes) }, { hugeNumber(kMostBytes) },
					      { hugeNumber(kMostBytes) } });
		  },
		  { { "replies came", 3 } }, seconds(3), true },
		{ "three clients at once sending 8 MB numbers",
		  [] {
			  return sendAtOnce(
				  { { hugeNumber(8000000) }, { hugeNumber(8000000) }, { hugeNumber(8000000) } });
		  },
		  { { "replies came", 3 } }, seconds(3), true },
		// the victim's slot taken too
		{ "four clients at once sending the costliest messages",
		  [] {
			  // the longest string token a message may hold (8 MiB), and texts
			  // refused by the value's cost near their end
			  return sendAtOnce({ { longString("costly-a", 8 * 1024 * 1024 - 16) },
					      { refused(emptyObjects("costly-b", 500000)) },
					      { refused(numbers("costly-c", kMostBytes - 100)) },
					      { hugeNumber(kMostBytes), deepNesting("costly-d") } });
		  },
		  { { "replies came", 5 } }, seconds(3), true, false, true },
	};
	return table;
}

class WsAdversaryMemory : public WsAdversary {};

TEST_F(WsAdversaryMemory, NoLargeMessageOrCommandHoldsMemoryOrDelaysOthers)
{
	// ZOQ_ADVERSARY_ROWS="text|other" runs only the rows whose names hold one
	runRows(rows(), kBounds);
}

} // namespace
