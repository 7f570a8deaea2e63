// Every integer field a client command reads: a value that fits the field is
// taken as the commands read numbers (a real truncated toward zero, a
// boolean as 0 or 1); one that does not fit is refused with the command's
// error for invalid input and changes nothing, never wrapped or saturated
// into a value the field holds.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_session.h"

using nlohmann::json;

namespace {

const char* const acq_keys[] = {
	"version", "multiCapture", "skip_image_processing", "imageWidth", "imageHeight",
	"trigger_mode", "trigger_delay", "mirrorX", "mirrorY", "binning", "subsampling",
	"imageWidthMax", "imageHeightMax", "offsetX", "offsetY",
};

// How a command took one value of one field: the value the field holds
// afterwards (for a command that keeps none, the value it answered, null
// when it refused), and the error id it answered (null for none).
struct Outcome {
	json held;
	json error_id;
	std::string error_text;
};

struct Field {
	std::string name; // command and field
	int64_t lo, hi;	  // the values the field holds
	// The command takes every value from lo to hi; else only `fits` (the
	// command checks more than the field's range, e.g. a width against the
	// image section).
	bool whole_range;
	int64_t fits;
	unsigned refusal; // the command's error for invalid input
	std::function<Outcome(CommandSession&, const json&)> send;
	bool keeps; // the command keeps the value: a refusal leaves the old one
};

Outcome outcome_of(const json& reply, const json& held)
{
	if (reply["meta"].contains("errorId"))
		return {held, reply["meta"]["errorId"], reply["meta"]["errorString"].get<std::string>()};
	return {held, nullptr, ""};
}

json current_config(CommandSession& s)
{
	return s.command("image_acquisition")["param"];
}

// The acquisition configuration through "image_acquisition", and through
// open_image's "image_acquisition" (the same reader: a few fields);
// widths, heights and the version must also suit the input block.
std::vector<Field> acq_fields()
{
	std::vector<Field> fields;
	for (const char* command : {"image_acquisition", "open_image"}) {
		for (const char* key : acq_keys) {
			const std::string k = key, cmd = command;
			if (cmd == "open_image" && k != "imageWidth" && k != "offsetX" && k != "trigger_delay")
				continue;
			const bool wide = k == "version" || k.find("image") == 0 || k.find("offset") == 0;
			const bool checked = k == "version" || k.find("imageWidth") == 0 || k.find("imageHeight") == 0;
			const int64_t fits = k == "version" ? 100 : k.find("imageWidth") == 0 ? 1280 : k.find("imageHeight") == 0 ? 1024 : 1;
			fields.push_back({cmd + " " + k, 0, wide ? 65535 : 255, !checked, fits, 77391,
					  [cmd, k](CommandSession& s, const json& v) {
						  json config = current_config(s);
						  config[k] = v;
						  const json reply = cmd == "image_acquisition"
									     ? s.command(cmd, config)
									     : s.command(cmd, {{"image_acquisition", config}});
						  return outcome_of(reply, current_config(s)[k]);
					  },
					  true});
		}
	}
	return fields;
}

std::vector<Field> fields()
{
	std::vector<Field> all = acq_fields();
	all.push_back({"open_image quality", 1, 100, true, 50, 77391,
		       [](CommandSession& s, const json& v) {
			       const json reply = s.command("open_image", {{"type", "jpg"}, {"quality", v}});
			       return outcome_of(reply, s.command("open_image")["param"]["quality"]);
		       },
		       true});
	for (const char* axis : {"x", "y"}) {
		const std::string a = axis, other = a == "x" ? "y" : "x";
		all.push_back({"get_pixel_values " + a, 0, a == "x" ? 1279 : 1023, true, 7, 77296,
			       [a, other](CommandSession& s, const json& v) {
				       const json reply = s.command("get_pixel_values", {{a, {v}}, {other, {0}}});
				       const bool answered = reply.contains("param");
				       return outcome_of(reply, answered ? reply["param"][a][0] : json());
			       },
			       false});
	}
	return all;
}

// A value and the integer it stands for (none: beyond any integer).
struct Value {
	json value;
	bool integral;
	long double as_integer;
};

std::vector<Value> values_for(const Field& f)
{
	const long double two32 = 4294967296.0L, two64 = 18446744073709551616.0L;
	std::vector<Value> v = {
		{double(f.fits) + 0.9, true, (long double)f.fits}, // a real: truncated
		{f.lo - 1, true, (long double)(f.lo - 1)},
		{f.hi + 1, true, (long double)(f.hi + 1)},
		{-1, true, -1},
		{uint64_t(4294967296u), true, two32},
		{18446744073709551615u, true, two64 - 1},
		{18446744073709551616.0, true, two64}, // 2^64 is a real in JSON
		{1e300, false, 0},
	};
	if (f.whole_range) {
		v.push_back({f.lo, true, (long double)f.lo});
		v.push_back({f.hi, true, (long double)f.hi});
		v.push_back({true, true, 1});
	} else {
		v.push_back({f.fits, true, (long double)f.fits});
	}
	return v;
}

TEST(IntegerFields, ValuesThatDoNotFitTheirFieldAreRefusedAndChangeNothing)
{
	CommandSession s;
	for (const Field& f : fields()) {
		const json before = f.send(s, f.fits).held;
		for (const Value& v : values_for(f)) {
			SCOPED_TRACE(f.name + " = " + v.value.dump());
			const Outcome o = f.send(s, v.value);
			const bool fits = v.integral && v.as_integer >= f.lo && v.as_integer <= f.hi;
			if (fits) {
				EXPECT_TRUE(o.error_id.is_null()) << o.error_text;
				EXPECT_EQ(o.held, json(int64_t(v.as_integer)));
				if (f.keeps && o.held != before)
					f.send(s, before); // back for the next row
			} else {
				EXPECT_EQ(o.error_id, f.refusal) << "held " << o.held;
				const std::string key = f.name.substr(f.name.rfind(' ') + 1);
				EXPECT_NE(o.error_text.find(key), std::string::npos) << o.error_text;
				if (f.keeps) {
					EXPECT_EQ(o.held, before) << "changed by a refused value";
				}
			}
		}
	}
}

} // namespace
