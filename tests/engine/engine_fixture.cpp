/*
 * Gives each engine test an empty procedure path and a temporary directory of its own, and builds
 * the inputs the tests feed in. Procedure descriptions are turned into library XML, written to
 * that directory and, for a single procedure, put on the path and loaded in one step. Test images
 * are painted into a pixel buffer first and then handed to HALCON. The directory exists only
 * between SetUp and TearDown, so file paths must not outlive a test.
 */
#include "engine_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

void EngineTest::SetUp()
{
	engine.SetProcedurePath(nullptr);
	// mkdtemp replaces the X characters in place, so this must be a writable array and not a
	// pointer to a literal.
	char tmpl[] = "/tmp/engine-test-XXXXXX";
	ASSERT_NE(mkdtemp(tmpl), nullptr);
	dir = tmpl;
}

void EngineTest::TearDown()
{
	engine.SetProcedurePath(nullptr);
	fs::remove_all(dir);
}

std::string EngineTest::raw_file(const std::string& file, const std::string& text)
{
	std::string path = dir + "/" + file;
	// The unnamed stream is closed at the end of this statement, so the text is on disk before the
	// path is returned.
	std::ofstream(path) << text;
	return path;
}

std::string EngineTest::library(const std::string& file, const std::vector<Proc>& procs)
{
	std::ostringstream xml;
	xml << "<?xml version=\"1.0\"?>\n<procedure_library>\n";
	for (const auto& p : procs) {
		xml << "<procedure name=\"" << p.name << "\">\n<interface>\n";
		auto params = [&](const char* kind, const std::vector<std::string>& names) {
			for (const auto& n : names)
				xml << "<" << kind << " name=\"" << n << "\"/>\n";
		};
		params("iconic_input", p.iconic_in);
		params("iconic_output", p.iconic_out);
		params("control_input", p.control_in);
		params("control_output", p.control_out);
		// CDATA lets a Tcl body hold < and & unescaped, but the body must not contain the sequence
		// that ends the section.
		xml << "</interface>\n<body><![CDATA[\n" << p.body << "]]></body>\n</procedure>\n";
	}
	xml << "</procedure_library>\n";
	return raw_file(file, xml.str());
}

HDevEngineCpp::HDevProcedureCall EngineTest::call_of(const Proc& proc)
{
	// The file is named after the procedure, so a second call_of with the same name in one test
	// overwrites the first library.
	engine.AddProcedurePath(library(proc.name + ".xml", {proc}).c_str());
	return HDevEngineCpp::HDevProcedure(proc.name.c_str()).CreateCall();
}

std::vector<std::string> texts(const HalconCpp::HTuple& t)
{
	std::vector<std::string> out;
	for (HalconCpp::Hlong i = 0; i < t.Length(); i++)
		out.push_back(t[i].S().Str());
	return out;
}

HalconCpp::HImage image_with_squares(long w, long h, unsigned char background,
				     const std::vector<Square>& squares, unsigned char value)
{
	std::vector<unsigned char> pixels(static_cast<size_t>(w * h), background);
	// Squares are not clipped and must lie inside the image; where they overlap, the value is
	// simply written again.
	for (const auto& [row, col, side] : squares)
		for (long r = row; r < row + side; r++)
			for (long c = col; c < col + side; c++)
				pixels[static_cast<size_t>(r * w + c)] = value;
	HalconCpp::HImage image;
	image.GenImage1("byte", w, h, pixels.data());
	return image;
}
