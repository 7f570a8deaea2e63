// Feeds vision-program descriptions to the readers: the input is up to four
// parts separated by a line "----": VP-config.xml, VP-wirings.xml, the
// template-config.xml of the function type "F" and the bytes of instance 1's
// file "c.bin". The variable lists go straight to the port and parameter
// readers; the whole directory is loaded as a program, and every parameter
// made from its final ports must lie inside its block.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <streambuf>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "block_errors.h"
#include "fpga_data.h"
#include "parameter_bank.h"
#include "parameter_from_xml.h"
#include "vf_port_reader.h"
#include "vp_meta.h"
#include "vp_port_reader.h"

namespace {

namespace fs = boost::filesystem;

const fs::path& program_dir()
{
	static const fs::path dir = [] {
		char tmpl[] = "/tmp/zoq-description-fuzz-XXXXXX";
		if (!mkdtemp(tmpl))
			std::abort();
		fs::create_directories(fs::path(tmpl) / "shared" / "F");
		fs::create_directories(fs::path(tmpl) / "instances" / "1");
		std::atexit([] { fs::remove_all(program_dir()); });
		return fs::path(tmpl);
	}();
	return dir;
}

std::vector<std::string> parts_of(const uint8_t* data, size_t size)
{
	const std::string text(reinterpret_cast<const char*>(data), size);
	const std::string separator = "\n----\n";
	std::vector<std::string> parts;
	size_t from = 0;
	while (parts.size() < 3) {
		const size_t at = text.find(separator, from);
		if (at == std::string::npos)
			break;
		parts.push_back(text.substr(from, at - from));
		from = at + separator.size();
	}
	parts.push_back(text.substr(from));
	parts.resize(4);
	return parts;
}

void write(const fs::path& file, const std::string& bytes)
{
	std::ofstream(file.string(), std::ios::binary | std::ios::trunc) << bytes;
}

// Refusals are the expected outcome of most inputs; with
// DESCRIPTION_FUZZ_VERBOSE set they are written to standard error.
template <class F>
void refused_or_done(F&& f)
{
	try {
		f();
	} catch (const std::exception& e) {
		static const bool verbose = std::getenv("DESCRIPTION_FUZZ_VERBOSE") != nullptr;
		if (verbose)
			std::fprintf(stderr, "refused: %s\n", e.what());
	}
}

void read_lists(const pugi::xml_document& program, const pugi::xml_document& type)
{
	refused_or_done([&] {
		HasIO::NameList list;
		read_vp_ports(list, program.select_nodes("/VisionProgram/Inputs/Variable"), "Input");
		read_vp_variables(list, program.select_nodes("/VisionProgram/Variables/Variable"));
	});
	refused_or_done([&] {
		Calculator calculator;
		calculator.symbols["N"] = 3;
		HasIO::NameList list;
		read_vf_ports(list, type.select_nodes("/VisionFunction/Variables/Variable"), calculator, "");
	});
	refused_or_done([&] { ParameterBank("p", type.select_nodes("/VisionFunction/Parameters/Parameter")); });
}

// The runtime sizes a constants bank from its description; the harness
// keeps such banks within the fuzzer's memory limit.
bool constants_fit(const pugi::xml_document& type)
{
	for (const pugi::xpath_node& n : type.select_nodes("/VisionFunction/Constants/Constant")) {
		try {
			if (make_parameter_from_xml(n.node())->extent().end() > (64u << 20))
				return false;
		} catch (const std::exception&) {
		}
	}
	return true;
}

void add_all(ParameterBank& bank, const HasIO::PortList& ports)
{
	for (const auto& p : ports)
		if (p)
			bank.add_parameter(p->make_parameter(), true);
}

// Program inputs in the input section, everything else in blocks sized
// from the banks: attach_within refuses what would lie outside.
void place_ports(const VisionProgramMeta& meta)
{
	ParameterBank inputs("inputs"), outputs("outputs"), variables("variables");
	add_all(inputs, meta.input_ports);
	add_all(outputs, meta.output_ports);
	add_all(variables, meta.variable_ports);
	// Outputs and variables may lie anywhere within 32 bits; the blocks
	// the harness makes for them stay within the fuzzer's memory limit.
	const size_t limit = 64u << 20;
	if (outputs.impact().size > limit || variables.impact().size > limit)
		return;
	std::vector<char> section(DATA_ID_CYCLIC_LEN);
	std::vector<char> result(outputs.impact().size), block(variables.impact().size);
	try {
		inputs.attach_within(section.data(), section.size());
		outputs.attach_within(result.data(), result.size());
		variables.attach_within(block.data(), block.size());
	} catch (const SizeMismatch&) {
		__builtin_trap();
	}
}

} // namespace

// Loading reports unused ports and skipped assignments on std::clog and
// std::cerr; the harness keeps them out of the fuzzer's output.
class Discard : public std::streambuf {
protected:
	int overflow(int c) override { return traits_type::not_eof(c); }
};

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	static Discard discard;
	std::clog.rdbuf(&discard);
	std::cerr.rdbuf(&discard);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	const std::vector<std::string> parts = parts_of(data, size);
	pugi::xml_document program, type;
	program.load_string(parts[0].c_str());
	type.load_string(parts[2].c_str());
	read_lists(program, type);
	if (!constants_fit(type))
		return 0;

	const fs::path& dir = program_dir();
	write(dir / "VP-config.xml", parts[0]);
	write(dir / "VP-wirings.xml", parts[1]);
	write(dir / "shared" / "F" / "template-config.xml", parts[2]);
	write(dir / "instances" / "1" / "c.bin", parts[3]);
	refused_or_done([&] {
		VisionProgramMeta meta(dir);
		place_ports(meta);
	});
	return 0;
}
