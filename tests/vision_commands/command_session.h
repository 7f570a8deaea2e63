// The sample program (or a variant) driven through its command interpreter
// in offline or online websocket mode, with every JSON reply and every BMP
// and JPEG image it emits kept.
#ifndef TESTS_VISION_COMMANDS_COMMAND_SESSION_H
#define TESTS_VISION_COMMANDS_COMMAND_SESSION_H

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/signals2/connection.hpp>
#include <nlohmann/json.hpp>

#include "bmp_wrapper.h"
#include "fpga_data.h"
#include "interpreter_fixture.h"
#include "jpg_wrapper.h"
#include "program_dir.h"
#include "sample_program.h"
#include "vision_program.h"

// For a test whose requests take minutes under the cross build's emulator.
#ifdef ZOQ_EMULATED
#define SKIP_WHERE_EMULATED() GTEST_SKIP() << "millions of values: minutes under the emulator"
#else
#define SKIP_WHERE_EMULATED() static_cast<void>(0)
#endif

class CommandSession {
public:
	using Bytes = std::vector<uint8_t>;

	// The sample program with camera model "offline", in websocket mode.
	explicit CommandSession(bool offline = true, SampleVariant variant = SampleVariant::plain)
		: dir(variant)
	{
		start(offline);
	}
	// A prepared directory (edited before the program loads).
	CommandSession(bool offline, const std::function<void(SampleProgram&)>& prepare)
	{
		prepare(dir);
		start(offline);
	}

	VisionProgram& vp() { return *driven->program; }

	// Sends one command and answers the last reply it produced.
	nlohmann::json command(const std::string& name, const nlohmann::json& param = nullptr)
	{
		nlohmann::json request = DrivenProgram::request(name);
		if (!param.is_null())
			request["param"] = param;
		const size_t before = driven->replies.all().size();
		driven->program->json_interpreter(request);
		const std::vector<nlohmann::json> all = driven->replies.all();
		return all.size() > before ? all.back() : nlohmann::json();
	}
	std::vector<nlohmann::json> replies() const { return driven->replies.all(); }

	// The websocket memory's sections.
	BlockSection input_section(uint16_t id) { return find_section(vp().wsmem->input_block(), id); }
	BlockSection result_section() { return find_section(vp().wsmem->output_block(), DATA_ID_RESULTS); }
	uint16_t result_u16(size_t at)
	{
		uint16_t v;
		std::memcpy(&v, result_section().data + at, 2);
		return v;
	}
	void fill_image(uint8_t grey)
	{
		const BlockSection image = input_section(DATA_ID_IMAGE);
		std::memset(image.data, grey, image.length);
	}

	SampleProgram dir;
	std::unique_ptr<DrivenProgram> driven;
	std::vector<Bytes> bmps, jpgs;

private:
	void start(bool offline)
	{
		ClogCapture quiet;
		driven = std::make_unique<DrivenProgram>(dir.path());
		VisionProgram& p = *driven->program;
		p.init_vfs(nullptr);
		p.set_camera_model(uint8_t(offline ? CameraModel::offline : CameraModel::Kestrel));
		bmp_ = p.bmp_signal.connect([this](BmpWrapper& b) { bmps.emplace_back(b.data(), b.data() + b.size()); });
		jpg_ = p.jpg_signal.connect([this](JpgWrapper& j) { jpgs.emplace_back(j.data(), j.data() + j.size()); });
		driven->start(offline);
	}

	boost::signals2::scoped_connection bmp_, jpg_;
};

// The error members of a reply's meta.
inline nlohmann::json error_of(const nlohmann::json& reply)
{
	const nlohmann::json& meta = reply.at("meta");
	return {{"errorId", meta.value("errorId", 0u)}, {"errorSource", meta.value("errorSource", 0u)},
		{"errorString", meta.value("errorString", "")}};
}

#endif
