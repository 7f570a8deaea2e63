// FileParameterBank and GenParameterBank: the constants and parameters
// files of a vision-function instance as banks, read before and written
// after procedure calls.
#include <cstring>
#include <memory>
#include <string>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "bank_test_support.h"
#include "file_parameter_bank.h"
#include "gen_parameter_bank.h"
#include "parameter_test_support.h"
#include "scratch_dir.h"
#include "throws_text.h"

using namespace HalconCpp;

namespace {

// Copies the value in the host's byte order, which is also how a uint32_t view of the bank's block
// reads it back. On a little-endian host le32(0xCAFE) gives the bytes FE CA 00 00.
std::string le32(uint32_t v)
{
	std::string s(4, '\0');
	std::memcpy(&s[0], &v, 4);
	return s;
}

// Returns 0 when stat fails, so a file that has vanished compares unequal to the one noted
// earlier.
ino_t inode_of(const std::string& path)
{
	struct stat st;
	return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Keeps the XML document as a member because the node sets returned by constants() refer into it
// and have to stay valid while a bank is built from them.
class FileBank : public BankProcedures {
protected:
	// The Constant elements of a description holding these lines.
	pugi::xpath_node_set constants(const std::string& lines)
	{
		// Each call loads into the same doc, which discards the tree of the call before. A node
		// set therefore has to be used up before constants() is called again.
		const std::string text = "<VisionFunction><Constants>" + lines + "</Constants></VisionFunction>";
		EXPECT_TRUE(doc.load_string(text.c_str()));
		return doc.select_nodes("/VisionFunction/Constants/Constant");
	}

	// The name must belong to a DINT constant held as int32_t. For another kind of parameter the
	// cast gives null, and the pointer is used without a check.
	int32_t int_of(ParameterBank& bank, const std::string& name)
	{
		return std::dynamic_pointer_cast<Parameter<int, int>>(bank.lookup(name))->get_scalar();
	}

	pugi::xml_document doc;
	ScratchDir dir;
};

TEST_F(FileBank, BlockHoldsTheFileAndParametersViewTheirOffsets)
{
	// The file holds four words while the description names only the one at byte 4, so the
	// expected file size of 16 comes from the file and not from the layout, which ends at byte 8.
	dir.write("constants", le32(1) + le32(0xCAFE) + le32(3) + le32(4));
	FileParameterBank bank(dir.file("constants"),
			       constants(R"(<Constant Name="Second" PLK="UDINT" Native="uint32_t" Offset="4"/>)"));
	EXPECT_EQ(bank.name(), "file: " + dir.file("constants"));
	EXPECT_EQ(bank.file_size(), 16u);
	EXPECT_GE(bank.buffer_size(), 16u);
	EXPECT_EQ(std::memcmp(bank.buffer(), dir.read("constants").data(), 16), 0);
	auto second = std::dynamic_pointer_cast<Parameter<unsigned, unsigned>>(bank.lookup("Second"));
	EXPECT_EQ(second->get_scalar(), 0xCAFEu);
	EXPECT_EQ(second->data(), bank.buffer() + 4);
}

// The block covers every parameter wherever the layout puts it, also when
// the file is shorter than the layout or missing: its missing bytes read as
// zeros and nothing lies outside the block.
TEST_F(FileBank, BlockCoversTheLayoutWhenTheFileIsShortOrMissing)
{
	// Fixed takes bytes 8 to 11. Packed has no Offset and follows it at 12, and Text takes six
	// bytes from 16, so the layout ends at 22, the size expected below.
	const std::string layout = R"(<Constant Name="Fixed" PLK="UDINT" Native="uint32_t" Offset="8"/>
				      <Constant Name="Packed" PLK="UDINT" Native="uint32_t"/>
				      <Constant Name="Text" PLK="OCTET[6]" Native="string"/>)";
	for (const char* file : {"short", "missing"}) {
		if (std::string(file) == "short")
			dir.write(file, "\x01\x02\x03");
		FileParameterBank bank(dir.file(file), constants(layout));
		EXPECT_EQ(bank.impact().size, 22u) << file;
		EXPECT_GE(bank.buffer_size(), 22u) << file;
		for (const auto& p : bank.params()) {
			const char* d = static_cast<const char*>(p->data());
			ASSERT_NE(d, nullptr) << p->name();
			// Checks the end of each parameter and not just its start: Text begins inside the
			// block even if its last bytes would not fit.
			EXPECT_LE(d + p->extent().size, bank.buffer() + bank.buffer_size()) << p->name();
		}
		EXPECT_EQ(bank.lookup("Packed")->offset(), 12u);
		EXPECT_EQ(bank.file_size(), std::string(file) == "short" ? 3u : 0u);
	}
	// Saved, the short file keeps its size (a file that grew would no
	// longer pass the instance check of the next load).
	FileParameterBank bank(dir.file("short"), constants(layout));
	// The block holds at least 22 bytes but the file had 3 when it was read, and just those 3 are
	// written back.
	bank.save();
	EXPECT_EQ(dir.read("short"), "\x01\x02\x03");
}

TEST_F(FileBank, SetParamReadsTheFileBeforeEveryCall)
{
	// The procedure adds the two constants, so 5 + 100 gives 105 in the first call.
	dir.write("constants", le32(5) + le32(100));
	FileParameterBank bank(dir.file("constants"), constants(R"(
		<Constant Name="Gain" PLK="DINT" Native="int32_t" Offset="0"/>
		<Constant Name="Offset" PLK="DINT" Native="int32_t" Offset="4"/>)"));
	auto call = call_of("bank_sum");
	bank.set_param(call);
	call.Execute();
	EXPECT_EQ(call.GetOutputCtrlParamTuple("Sum"), HTuple(Hlong(105)));

	// The file changes without the bank being told. The same bank has to deliver 7 + 200 = 207;
	// values kept from its first reading would give 105 again.
	dir.write("constants", le32(7) + le32(200));
	auto again = call_of("bank_sum");
	bank.set_param(again);
	again.Execute();
	EXPECT_EQ(again.GetOutputCtrlParamTuple("Sum"), HTuple(Hlong(207)));
}

// New values replace the file through a rename: the old file is never cut
// short, and the file keeps the size the instance check expects.
TEST_F(FileBank, NewValuesReplaceTheFileKeepingItsSize)
{
	// The two parameters cover 8 of the 12 bytes. The remaining four belong to no parameter and
	// must come through the saving unchanged.
	dir.write("constants", le32(0) + le32(0) + "tail");
	FileParameterBank bank(dir.file("constants"), constants(R"(
		<Constant Name="Sum" PLK="DINT" Native="int32_t" Offset="0"/>
		<Constant Name="GainCount" PLK="DINT" Native="int32_t" Offset="4"/>)"));
	// Has to be taken before get_param(), which replaces the file. The new file exists beside the
	// old one until the rename, so the two cannot share an inode number.
	const ino_t before = inode_of(dir.file("constants"));
	// The inputs are set by hand instead of through set_param(), so the results, 2 + 40 = 42 and a
	// count of 1, owe nothing to the zeros in the file.
	auto call = call_of("bank_sum");
	call.SetInputCtrlParamTuple("Gain", HTuple(Hlong(2)));
	call.SetInputCtrlParamTuple("Offset", HTuple(Hlong(40)));
	call.Execute();
	EXPECT_TRUE(bank.get_param(call));
	EXPECT_EQ(dir.read("constants"), le32(42) + le32(1) + "tail");
	EXPECT_NE(inode_of(dir.file("constants")), before) << "replaced, not rewritten in place";
}

TEST_F(FileBank, SaveFailureIsReportedAndRaisesNothing)
{
	// The directory "gone" is not created here. The constructor accepts that as a missing file,
	// and the failure appears only when save() has nowhere to write.
	FileParameterBank bank(dir.file("gone/constants"),
			       constants(R"(<Constant Name="Sum" PLK="DINT" Native="int32_t" Offset="0"/>)"));
	CerrCapture err;
	EXPECT_NO_THROW(bank.save());
	EXPECT_NE(err.text().find("FileParameterBank::save(): "), std::string::npos) << err.text();
}

TEST_F(FileBank, AttachToAnotherBlockChangesNothing)
{
	dir.write("constants", le32(9));
	FileParameterBank bank(dir.file("constants"),
			       constants(R"(<Constant Name="Gain" PLK="DINT" Native="int32_t" Offset="0"/>)"));
	// These bytes are zeros, so if attach() moved the parameters to this block, Gain would read 0
	// instead of 9.
	std::vector<char> other(16);
	bank.attach(other.data());
	EXPECT_EQ(bank.lookup("Gain")->data(), bank.buffer());
	EXPECT_EQ(bank.base(), bank.buffer());
	EXPECT_EQ(int_of(bank, "Gain"), 9);
}

TEST_F(FileBank, DescriptionErrorsLeaveNoBank)
{
	// The file does not exist either, but a missing file is accepted, as the tests above show. The
	// exception therefore comes from the description, and it leaves the constructor before an
	// object exists.
	EXPECT_THROW(FileParameterBank(dir.file("c"), constants(R"(<Constant Name="X" PLK="LREAL" Native="double"/>)")),
		     std::runtime_error);
}

class GenBank : public FileBank {
protected:
	// The file is written before the bank is built because the constructor reads it: tests that
	// never call set_param() still expect MinGrey to be 3.
	void SetUp() override
	{
		FileBank::SetUp();
		dir.write("parameters", le32(3) + le32(10) + le32(20) + le32(4));
		bank = std::make_unique<GenParameterBank>(dir.file("parameters"), parameters());
	}

	pugi::xpath_node_set parameters()
	{
		return constants(R"(<Constant Name="MinGrey" PLK="DINT" Native="int32_t" Offset="0"/>
				    <Constant Name="Areas" PLK="DINT" Native="int32_t" Offset="4" NumberElements="2"/>
				    <Constant Name="MaxGrey" PLK="DINT" Native="int32_t" Offset="12"/>)");
	}

	// Held by pointer because the bank can be built only after SetUp() has written its file.
	std::unique_ptr<GenParameterBank> bank;
};

TEST_F(GenBank, NamesAndFirstValuesGoOutAndDoubledValuesComeBackIntoTheFile)
{
	auto call = call_of("bank_generic_double");
	bank->set_param(call);
	call.Execute();
	EXPECT_EQ(call.GetOutputCtrlParamTuple("GenParamNamesOut"),
		  HTuple("MinGrey").Append(HTuple("Areas")).Append(HTuple("MaxGrey")));
	EXPECT_TRUE(bank->get_param(call));
	EXPECT_TRUE(bank->changed());
	// The first 20 is the doubled 10 of Areas[0], while the second is Areas[1] as it stood.
	// MinGrey goes from 3 to 6 and MaxGrey from 4 to 8.
	EXPECT_EQ(dir.read("parameters"), le32(6) + le32(20) + le32(20) + le32(8))
		<< "a parameter of several elements takes its first value";
}

TEST_F(GenBank, EmptyOutputsReadNothing)
{
	// No inputs are set, so the procedure returns empty names and values. The unchanged inode
	// shows that the file was not even rewritten with the same contents.
	auto call = call_of("bank_generic_out");
	call.Execute();
	const ino_t before = inode_of(dir.file("parameters"));
	EXPECT_FALSE(bank->get_param(call));
	EXPECT_FALSE(bank->changed());
	EXPECT_EQ(inode_of(dir.file("parameters")), before);
}

// Procedure outputs of unequal length are refused before any value is
// taken.
TEST_F(GenBank, NamesAndValuesOfUnequalLengthAreRefused)
{
	auto call = call_of("bank_generic_out");
	call.SetInputCtrlParamTuple("Names", HTuple("MinGrey").Append(HTuple("MaxGrey")));
	call.SetInputCtrlParamTuple("Values", HTuple(Hlong(99)));
	call.Execute();
	EXPECT_TRUE(throws_text<std::runtime_error>(
		[&] { bank->get_param(call); },
		"GenParameterBank::get_param(): 2 names in GenParamNamesOut but 1 values in GenParamValuesOut"));
	// The lengths are compared before the first assignment; otherwise MinGrey would already hold
	// 99.
	EXPECT_EQ(int_of(*bank, "MinGrey"), 3);
	EXPECT_FALSE(bank->changed());
}

TEST_F(GenBank, UnknownNameKeepsEarlierValuesAndWritesNoFile)
{
	// Names are taken in order, so MinGrey receives 99 in the block before the lookup of the
	// second name throws. The file is written only after all names were taken, so block and file
	// differ after this failure.
	auto call = call_of("bank_generic_out");
	call.SetInputCtrlParamTuple("Names", HTuple("MinGrey").Append(HTuple("Nope")));
	call.SetInputCtrlParamTuple("Values", HTuple(Hlong(99)).Append(HTuple(Hlong(1))));
	call.Execute();
	EXPECT_TRUE(throws_text<std::out_of_range>([&] { bank->get_param(call); }, "map::at"));
	EXPECT_EQ(int_of(*bank, "MinGrey"), 99);
	EXPECT_EQ(dir.read("parameters").substr(0, 4), le32(3));
	EXPECT_FALSE(bank->changed());
}

TEST_F(GenBank, PrintsGenParamsBeforeTheBankText)
{
	std::ostringstream gen, base;
	bank->print(gen);
	// The qualified call bypasses the override and gives the plain bank text to compare with.
	bank->ParameterBank::print(base);
	EXPECT_EQ(gen.str(), "GenParams " + base.str());
}

} // namespace
