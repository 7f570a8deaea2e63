// Fuzzes procedure library files: reading them onto the path, loading every
// procedure found and checking its body, without running it.
#include "HDevEngineCpp.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const std::string path = "/tmp/engine-fuzz-" + std::to_string(getpid()) + ".xml";
	FILE* f = std::fopen(path.c_str(), "wb");
	if (!f)
		return 0;
	std::fwrite(data, 1, size, f);
	std::fclose(f);

	HDevEngineCpp::HDevEngine engine;
	engine.SetProcedurePath(path.c_str());
	HalconCpp::HTuple names = engine.GetProcedureNames();
	for (HalconCpp::Hlong i = 0; i < names.Length(); i++) {
		try {
			HDevEngineCpp::HDevProcedure p(names[i].S().TextA());
			p.CompileUsedProcedures();
			p.GetUsedProcedureNames();
		} catch (const HDevEngineCpp::HDevEngineException&) {
		}
	}
	engine.SetProcedurePath(nullptr);
	unlink(path.c_str());
	return 0;
}
