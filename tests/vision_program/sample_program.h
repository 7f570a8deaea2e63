// The sample vision program (tests/fixtures/sample-program) copied into a
// scratch directory, as it is or as one of the variants the tests need: a
// function whose execute procedure reports an error id, one whose execute
// procedure breaks with an engine error, and one that does not run on the
// Kestrel camera.
#ifndef TESTS_VISION_PROGRAM_SAMPLE_PROGRAM_H
#define TESTS_VISION_PROGRAM_SAMPLE_PROGRAM_H

#include <stdexcept>
#include <string>

#include <pugixml.hpp>

#include "program_dir.h"

enum class SampleVariant {
	plain,
	// blob_count_execute reports ErrorId 10001 with a gErrorString
	execute_error_10001,
	// blob_count_execute fails with a Tcl error: an engine exception
	engine_error,
	// BlobCount runs on Osprey cameras only
	osprey_only,
};

class SampleProgram : public ProgramDir {
public:
	static constexpr const char* grey_library = "shared/MeanGrey/mean_grey.hdpl";
	static constexpr const char* blob_library = "shared/BlobCount/blob_count.hdpl";

	explicit SampleProgram(SampleVariant variant = SampleVariant::plain)
	{
		copy_fixture();
		switch (variant) {
		case SampleVariant::plain:
			break;
		case SampleVariant::execute_error_10001:
			set_body(blob_library, "blob_count_execute",
				 "set_global_ctrl_var gErrorString [text \"lens covered\"]\n"
				 "set ErrorId 10001\n");
			break;
		case SampleVariant::engine_error:
			set_body(blob_library, "blob_count_execute", "error \"no light\"\n");
			break;
		case SampleVariant::osprey_only:
			edit("shared/BlobCount/template-config.xml", "Compatibility=\"Kestrel Osprey\"",
			     "Compatibility=\"Osprey\"");
			break;
		}
	}

	// Replaces the body of one procedure of a library of the program.
	void set_body(const std::string& library, const std::string& procedure, const std::string& body) const
	{
		edit_body(library, procedure, [&](const std::string&) { return body; });
	}

	// Adds lines at the end of the body of one procedure.
	void append_body(const std::string& library, const std::string& procedure, const std::string& lines) const
	{
		edit_body(library, procedure, [&](const std::string& old) { return old + lines; });
	}

private:
	template <class Edit>
	void edit_body(const std::string& library, const std::string& procedure, Edit edit) const
	{
		const std::string path = file(library);
		pugi::xml_document doc;
		if (!doc.load_file(path.c_str()))
			throw std::runtime_error("test: cannot read " + path);
		pugi::xml_node node = doc.select_node(("/procedure_library/procedure[@name='" + procedure + "']/body").c_str()).node();
		if (!node)
			throw std::runtime_error("test: no procedure " + procedure + " in " + library);
		const std::string old = node.child_value();
		while (node.first_child())
			node.remove_child(node.first_child());
		node.append_child(pugi::node_cdata).set_value(("\n" + edit(old)).c_str());
		if (!doc.save_file(path.c_str()))
			throw std::runtime_error("test: cannot write " + path);
	}
};

#endif
