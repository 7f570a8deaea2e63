/*
 * Checks what the runtime error types say and what data they carry. A table pairs case names with
 * a deferred throw and the exact text expected; text_of builds the deferred throw and the
 * parameterised test runs it and compares what() with the table. A second test covers what the
 * text cannot show: the accessors, the standard base classes that decide which handlers see an
 * error, and the plain structs that are thrown without a std::exception base. The cases share no
 * state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "bad_json.h"
#include "block_errors.h"
#include "cardinality.h"
#include "jpeg_errors.h"
#include "vf_errors.h"

#include <imxvpuapi/imxvpuapi.h>

namespace {

struct MessageCase {
	// Becomes the last part of the test's name, so it has to be unique in the table and made of
	// letters and digits.
	const char* name;
	std::function<std::string()> build; // throws and catches, answers what()
	std::string expected;
};

// E cannot be deduced and is named by the caller, while A follows from the arguments. Their exact
// types are kept, which is why the table writes int32_t{-2} or size_t{1310720} where the width
// matters.
template <class E, class... A>
std::function<std::string()> text_of(A... args)
{
	// Captures copies, because the table is built long before a test calls the function and the
	// parameters of text_of are gone by then.
	return [=] {
		try {
			throw E(args...);
		} catch (const E& e) {
			return std::string(e.what());
		}
	};
}

class ExceptionMessage : public ::testing::TestWithParam<MessageCase> {};

} // namespace

TEST_P(ExceptionMessage, IsBuiltByTheConstructor)
{
	EXPECT_EQ(GetParam().build(), GetParam().expected);
}

// The closing lambda names a test after its row, so a failure reads as VFErrorNegative and not as
// an index.
INSTANTIATE_TEST_SUITE_P(
	RuntimeErrors, ExceptionMessage,
	::testing::Values(
		// The upper bound and "but got " touch without a blank.
		MessageCase{"Cardinality", text_of<Cardinality>(1u, 3u, 5u),
			    "Cardinality Error! expected >= 1 && <= 3but got 5"},
		MessageCase{"CardinalityUnsigned", text_of<Cardinality>(0u, 4294967295u, 4294967295u),
			    "Cardinality Error! expected >= 0 && <= 4294967295but got 4294967295"},
		MessageCase{"BadJSON", text_of<BadJSON>(std::string("bad structure in {}")),
			    "bad structure in {}"},
		MessageCase{"VFMissingEmpty", text_of<VFMissing>(std::string()), "VF missing! "},
		MessageCase{"VFMissing", text_of<VFMissing>(std::string("No function with order: 3")),
			    "VF missing! No function with order: 3"},
		MessageCase{"VFError", text_of<VFError>(uint8_t{2}, int32_t{10001}, std::string("too dark")),
			    "VF returned non-zero ErrorId: 10001 too dark"},
		MessageCase{"VFErrorEmptyText", text_of<VFError>(uint8_t{1}, int32_t{17}, std::string()),
			    "VF returned non-zero ErrorId: 17 "},
		MessageCase{"VFErrorNegative", text_of<VFError>(uint8_t{1}, int32_t{-5}, std::string("x")),
			    "VF returned non-zero ErrorId: -5 x"},
		MessageCase{"VFConsistency", text_of<VFConsistency>(std::string("!ensure_param_state()")),
			    "VF Consistency Error: !ensure_param_state()"},
		MessageCase{"FeatureMismatchNone", text_of<FeatureMismatch>(0, 1),
			    "Feature mismatch! expected: teachable present: none"},
		MessageCase{"FeatureMismatch", text_of<FeatureMismatch>(2, 1),
			    "Feature mismatch! expected: teachable present: configurable"},
		MessageCase{"InvalidJPEGQuality", text_of<InvalidJPEGQuality>(101),
			    "Invalid JPEG Quality: 101"},
		MessageCase{"InvalidJPEGQualityNegative", text_of<InvalidJPEGQuality>(-3),
			    "Invalid JPEG Quality: -3"},
		MessageCase{"EncoderInitError", text_of<EncoderInitError>(int32_t{-2}),
			    "Error initializing encoder: -2"},
		MessageCase{"EncoderAllocationError",
			    text_of<EncoderAllocationError>(size_t{4294967295u}),
			    "failed allocating 4294967295 bytes for the JPEG Encoder"},
		MessageCase{"JPEGEncodingError",
			    text_of<JPEGEncodingError>(int{IMX_VPU_ENC_RETURN_CODE_INVALID_FRAMEBUFFER}),
			    std::string("JPEG Encoding failed: ") +
				    imx_vpu_enc_error_string(IMX_VPU_ENC_RETURN_CODE_INVALID_FRAMEBUFFER)},
		MessageCase{"EncoderAllocationErrorFrame", text_of<EncoderAllocationError>(size_t{1310720}),
			    "failed allocating 1310720 bytes for the JPEG Encoder"}),
	[](const ::testing::TestParamInfo<MessageCase>& i) { return std::string(i.param.name); });

TEST(RuntimeErrors, ExceptionsCarryTheirDataAndStandardBases)
{
	// The first argument does not appear in what(), so number() is the way to read it back; the id
	// 10001 is in both.
	VFError vf(2, 10001, "t");
	EXPECT_EQ(vf.number(), 2);
	EXPECT_EQ(vf.error_id(), 10001);
	static_assert(std::is_base_of<std::runtime_error, VFError>::value, "");
	static_assert(std::is_base_of<std::runtime_error, VFMissing>::value, "");
	static_assert(std::is_base_of<std::runtime_error, VFConsistency>::value, "");
	// A logic_error, unlike its neighbours here: a handler for std::runtime_error lets it pass.
	static_assert(std::is_base_of<std::logic_error, FeatureMismatch>::value, "");
	static_assert(std::is_base_of<std::runtime_error, EncoderInitError>::value, "");
	// A handler for std::exception does not see these four; code that throws them needs a handler
	// for the type itself.
	static_assert(!std::is_base_of<std::exception, SizeMismatch>::value, "");
	static_assert(!std::is_base_of<std::exception, ImageSize>::value, "");
	static_assert(!std::is_base_of<std::exception, ReadFailure>::value, "");
	static_assert(!std::is_base_of<std::exception, FileMissing>::value, "");

	// The constructor takes the present feature first, the text names the expected one first.
	FeatureMismatch fm(2, 1);
	EXPECT_EQ(fm.present(), 2);
	EXPECT_EQ(fm.expected(), 1);
	EXPECT_EQ(EncoderInitError(-7).code(), -7);

	try {
		throw SizeMismatch{4096, 512};
	} catch (const SizeMismatch& e) {
		EXPECT_EQ(e.required, 4096u);
		EXPECT_EQ(e.available, 512u);
	}
	try {
		// The largest 32-bit value shows that the size comes through without a sign change or a
		// cut.
		throw ImageSize{std::numeric_limits<uint32_t>::max(), 100};
	} catch (const ImageSize& e) {
		EXPECT_EQ(e.image_bytes, 4294967295u);
		EXPECT_EQ(e.capacity, 100u);
	}
}
