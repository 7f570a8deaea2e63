// Objects 0 (acquisition configuration) and 2 (camera model): writes are
// checked, by the module and by the runtime, before anything changes, then
// kept, forwarded and stored in their files; a failure after acceptance is
// answered as a failure; stored files are re-read at start and dropped when
// the module or the runtime would refuse them.
#include "ipm_fixture.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

extern "C" {
#include "startup.h"
}

namespace {

// Returns the whole raw view, so comparing two results covers the complete block and not just the
// fields a case has set.
std::vector<uint8_t> bytesOf(const ipsm_acq_config_versioned &c)
{
	return std::vector<uint8_t>(c.raw, c.raw + sizeof(c.raw));
}

// A file that cannot be opened gives an empty vector, the same as an empty file; exists() tells
// the two apart.
std::vector<uint8_t> fileBytes(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void writeFile(const std::string &path, const std::vector<uint8_t> &bytes)
{
	std::ofstream f(path, std::ios::binary | std::ios::trunc);
	f.write(reinterpret_cast<const char *>(bytes.data()), (std::streamsize)bytes.size());
}

bool exists(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// Each case starts with the runtime initialised, because the double refuses a camera model only
// after a successful init. initVsm() also empties the broker queue, so forwarded() sees only what
// the case itself caused.
class SettingsObjects : public IpmFixture {
protected:
	void SetUp() override
	{
		IpmFixture::SetUp();
		initVsm();
	}
	std::string acqPath() { return d->acqConfigPath; }
	std::string camPath() { return d->cameraModelPath; }

	Answer writeAcq(const std::vector<uint8_t> &payload, int pll = -1)
	{
		return request(IPS_MSC_FID_OBJ_STD_W, 0, payload, pll);
	}

	// Drains the whole broker queue: messages of other types are dropped and a second call does
	// not see them.
	std::vector<IpsMsg> forwarded()
	{
		std::vector<IpsMsg> out;
		for (const IpsMsg &m : brokerMessages())
			if (m.hdr.eType == IPS_EVENT_TYPE_IMG_ACQCONFIG)
				out.push_back(m);
		return out;
	}
};

TEST_F(SettingsObjects, AcqConfigIsStoredForwardedAndApplied)
{
	// The upper limit itself must be accepted: 76 * 37 = 2812, which is just what 8192 - 5380
	// leaves for the image.
	ipsm_acq_config_versioned c = acqConfig(76, 37, 76, 37);	// all 2812 bytes

	c.v100.trigger_mode = 3;
	Answer a = writeAcq(bytesOf(c));
	EXPECT_EQ(a.cec, 0);
	EXPECT_EQ(a.pid, 0x4711u);
	EXPECT_EQ(a.pll, 0);

	EXPECT_EQ(bytesOf(d->acqConfig), bytesOf(c));
	EXPECT_EQ(fileBytes(acqPath()), bytesOf(c));
	std::vector<IpsMsg> fw = forwarded();
	ASSERT_EQ(fw.size(), 1u);
	EXPECT_EQ(fw[0].hdr.txMid, IPS_MID_IPM);
	EXPECT_EQ(std::vector<uint8_t>(fw[0].acqConfig.config, fw[0].acqConfig.config + 22),
		  bytesOf(c));

	VsmCall call;
	ASSERT_TRUE(vsmDoubleLast(VSM_CALL_ACQ_CONFIG, &call));
	EXPECT_NE(call.ptr, &d->acqConfig) << "the runtime is asked before the block changes";
	EXPECT_EQ(call.inputSize, kImgSize);
	EXPECT_EQ(call.resultSize, kResSize);
	EXPECT_EQ(bytesOf(call.config), bytesOf(c));
}

// One write that must be refused, with the cec expected in the answer. If runtime keeps its
// default, the module has to refuse the block by itself; any other value means the block passes
// the module's checks and the runtime turns it down.
struct BadWrite {
	const char *name;
	ipsm_acq_config_versioned config;
	int pll;		// -1: 22 bytes
	uint8_t cec;
	int runtime = VSM_ACQ_ACCEPTED;	// what the runtime answers
};

// GoogleTest finds this overload through the argument's namespace and prints the case name instead
// of the struct's bytes.
void PrintTo(const BadWrite &p, std::ostream *os) { *os << p.name; }

class AcqConfigRefused : public SettingsObjects,
			 public ::testing::WithParamInterface<BadWrite> {};

// A good block is written first, so that record, file and broker queue have a known state to
// compare with after the refusal.
TEST_P(AcqConfigRefused, ChangesNothing)
{
	const ipsm_acq_config_versioned good = acqConfig(64, 40, 64, 40);
	ASSERT_EQ(writeAcq(bytesOf(good)).cec, 0);
	brokerMessages();
	// Counted after the good write: a refusal by the runtime must add one call, a refusal by the
	// module none.
	const size_t applied = vsmDoubleCountOf(VSM_CALL_ACQ_CONFIG);

	const BadWrite &p = GetParam();
	std::vector<uint8_t> payload = bytesOf(p.config);
	// With this byte the request really holds 23 bytes, so a stated length of 21, 22 or 23 is
	// covered by data and only the length itself can be at fault.
	payload.push_back(0x55);	// what a longer request would carry
	vsmDoubleSetAcqConfigResult(p.runtime);
	EXPECT_EQ(writeAcq(payload, p.pll < 0 ? 22 : p.pll).cec, p.cec);

	EXPECT_EQ(bytesOf(d->acqConfig), bytesOf(good));
	EXPECT_EQ(fileBytes(acqPath()), bytesOf(good));
	EXPECT_TRUE(forwarded().empty());
	// the module's own refusals do not reach the runtime
	EXPECT_EQ(vsmDoubleCountOf(VSM_CALL_ACQ_CONFIG),
		  applied + (p.runtime != VSM_ACQ_ACCEPTED ? 1 : 0));
}

// The sizes are valid, which leaves the version as the only reason to refuse the block.
ipsm_acq_config_versioned withVersion(uint16_t v)
{
	ipsm_acq_config_versioned c = IpmFixture::acqConfig(64, 40, 64, 40);
	c.version = v;
	return c;
}

// Unsupported versions expect 33, bad sizes 10 and wrong lengths 11. The limit is on width times
// height: 64 * 40 = 2560 fits into 2812 bytes, 64 * 44 = 2816 does not. HugeSection has a tiny
// image, so its section size alone must cause the refusal; 65535 * 65535 = 4294836225 is beyond a
// 32-bit signed int, so the product must not be computed in one.
INSTANTIATE_TEST_SUITE_P(
	Cases, AcqConfigRefused,
	::testing::Values(
		BadWrite{ "Version99", withVersion(99), -1, 33 },
		BadWrite{ "NoConfiguration", withVersion(0), -1, 33 },
		BadWrite{ "WidthAboveMax", IpmFixture::acqConfig(65, 40, 64, 40), -1, 10 },
		BadWrite{ "HeightAboveMax", IpmFixture::acqConfig(64, 41, 64, 40), -1, 10 },
		BadWrite{ "ImageLargerThanBuffer", IpmFixture::acqConfig(64, 44, 64, 44), -1, 10 },
		BadWrite{ "HugeSection", IpmFixture::acqConfig(1, 1, 65535, 65535), -1, 10 },
		// 2813 bytes: one over the room
		BadWrite{ "SectionOneByteOver", IpmFixture::acqConfig(29, 97, 29, 97), -1, 10 },
		BadWrite{ "ZeroWidth", IpmFixture::acqConfig(0, 40, 64, 40), -1, 10 },
		BadWrite{ "ZeroHeight", IpmFixture::acqConfig(64, 0, 64, 40), -1, 10 },
		BadWrite{ "ZeroSection", IpmFixture::acqConfig(0, 0, 0, 0), -1, 10 },
		BadWrite{ "ShortPayload", IpmFixture::acqConfig(64, 40, 64, 40), 21, 11 },
		BadWrite{ "LongPayload", IpmFixture::acqConfig(64, 40, 64, 40), 23, 11 },
		BadWrite{ "RuntimeRefusesImage", IpmFixture::acqConfig(64, 40, 64, 40), -1, 10,
			  VSM_ACQ_INVALID },
		BadWrite{ "RuntimeRefusesVersion", IpmFixture::acqConfig(64, 40, 64, 40), -1, 33,
			  VSM_ACQ_UNKNOWN_VERSION }),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(SettingsObjects, AcqConfigFailuresAfterAcceptanceAreReported)
{
	const ipsm_acq_config_versioned c = acqConfig(64, 40, 64, 40);

	// the file cannot be written
	snprintf(d->acqConfigPath, sizeof(d->acqConfigPath), "%s/missing/iacfg", dir_.c_str());
	// The directory "missing" does not exist, so opening the file fails although the block itself
	// is valid.
	EXPECT_EQ(writeAcq(bytesOf(c)).cec, IPS_MSC_CEC_SET_FAILED);
	EXPECT_NE(takeLog().find("failure to open image acq config file"), std::string::npos);

	// the broker's queue is full
	IpsMsg filler = event(IPS_EVENT_TYPE_IMG_DBENTER);
	// Fills up by the pending count and not by a fixed number, since messages from the earlier
	// steps may still be queued.
	while (pending(mbrRx) < kMbrDepth)
		ASSERT_EQ(mq_send(mbrRx, reinterpret_cast<const char *>(filler.raw), 9, 1), 0);
	// The file path is still the unwritable one, so the log text, not the cec, tells this failure
	// from the one before.
	EXPECT_EQ(writeAcq(bytesOf(c)).cec, IPS_MSC_CEC_SET_FAILED);
	EXPECT_NE(takeLog().find("cannot forward Image Acquisition Configuration frame to MBR!"),
		  std::string::npos);
}

TEST_F(SettingsObjects, CameraModelWriteReadAndRefusal)
{
	Answer a = request(IPS_MSC_FID_OBJ_STD_W, 2, { 1 });
	EXPECT_EQ(a.cec, 0);
	EXPECT_EQ(fileBytes(camPath()), std::vector<uint8_t>{ 1 });
	VsmCall call;
	ASSERT_TRUE(vsmDoubleLast(VSM_CALL_SET_CAMERA_MODEL, &call));
	EXPECT_EQ(call.arg, 1);

	EXPECT_EQ(request(IPS_MSC_FID_OBJ_STD_W, 2, { 2 }).cec, IPS_MSC_CEC_INVALID_VALUE);
	EXPECT_NE(takeLog().find("Received unknown camera model - 2"), std::string::npos);
	// The first byte would be a valid model; the length alone decides here.
	EXPECT_EQ(request(IPS_MSC_FID_OBJ_STD_W, 2, { 0, 0 }).cec,
		  IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
	EXPECT_EQ(request(IPS_MSC_FID_OBJ_STD_W, 2, {}).cec, IPS_MSC_CEC_INVALID_PAYLOAD_LEN);
	EXPECT_EQ(request(IPS_MSC_FID_FILE_NOTIFY, 2, {}).cec, IPS_MSC_CEC_FID_NOT_SUPPORTED);

	a = request(IPS_MSC_FID_OBJ_STD_R, 2, {});
	EXPECT_EQ(a.cec, 0);
	EXPECT_EQ(a.payload, std::vector<uint8_t>{ 1 }) << "the refused writes changed nothing";
	EXPECT_EQ(fileBytes(camPath()), std::vector<uint8_t>{ 1 });

	// The module accepts model 0 and the runtime then fails to set it, so the answer is a failed
	// set and not an invalid value.
	vsmDoubleSetCameraModelResult(1);
	EXPECT_EQ(request(IPS_MSC_FID_OBJ_STD_W, 2, { 0 }).cec, IPS_MSC_CEC_SET_FAILED);
}

// Files as a restarted manager finds them.
struct StoredFiles {
	const char *name;
	std::vector<uint8_t> acq;	// empty: no file
	std::vector<uint8_t> cam;
	bool acqKept, camKept;
	bool acqApplied;		// given to the runtime at INIT_VSM
	uint8_t model;			// passed at INIT_VSM
	int runtime = VSM_ACQ_ACCEPTED;	// what the runtime answers the block
};

void PrintTo(const StoredFiles &p, std::ostream *os) { *os << p.name; }

// Built on IpmFixture directly, because INIT_VSM must not run before the files have been written
// and read.
class Reread : public IpmFixture, public ::testing::WithParamInterface<StoredFiles> {};

TEST_P(Reread, BadFilesAreRemovedAndGoodOnesApplied)
{
	const StoredFiles &p = GetParam();
	const std::string acq = d->acqConfigPath, cam = d->cameraModelPath;

	if (!p.acq.empty())
		writeFile(acq, p.acq);
	if (!p.cam.empty())
		writeFile(cam, p.cam);
	// The order matters: the files must exist before they are re-read, and the runtime's answer
	// must be scripted before INIT_VSM hands it the block.
	ASSERT_EQ(ipmRereadSettings(d), 0);
	vsmDoubleSetAcqConfigResult(p.runtime);
	initVsm();

	EXPECT_EQ(exists(acq), p.acqKept);
	EXPECT_EQ(exists(cam), p.camKept);
	VsmCall call;
	EXPECT_EQ(vsmDoubleLast(VSM_CALL_ACQ_CONFIG, &call), p.acqApplied);
	if (p.acqApplied) {
		EXPECT_EQ(bytesOf(call.config), p.acq);
	}
	// Version 0 stands for no configuration: a block that was dropped or refused must not stay in
	// the record.
	if (!p.acqApplied || p.runtime != VSM_ACQ_ACCEPTED) {
		EXPECT_EQ(d->acqConfig.version, 0);
	}
	ASSERT_TRUE(vsmDoubleLast(VSM_CALL_SET_CAMERA_MODEL, &call)) << "passed in every case";
	EXPECT_EQ(call.arg, p.model);
}

std::vector<uint8_t> acqBytes(uint16_t w, uint16_t h, uint16_t wMax, uint16_t hMax,
			      uint16_t version = 100)
{
	ipsm_acq_config_versioned c = IpmFixture::acqConfig(w, h, wMax, hMax);
	c.version = version;
	return bytesOf(c);
}

// The two files are judged separately: UnknownVersion loses its configuration but keeps its camera
// model, UnknownModel the reverse, with model 0 passed instead of 7. In ImageTooLarge the 64 x 40
// image would fit, but the 4000 * 4000 section does not. RefusedByRuntime passes the module's
// checks, so the block is applied first and its file removed only after the runtime's refusal.
INSTANTIATE_TEST_SUITE_P(
	Cases, Reread,
	::testing::Values(
		StoredFiles{ "None", {}, {}, false, false, false, 0 },
		StoredFiles{ "Good", acqBytes(64, 40, 64, 40), { 1 }, true, true, true, 1 },
		StoredFiles{ "WrongSizes", { 1, 2, 3 }, { 1, 1 }, false, false, false, 0 },
		StoredFiles{ "UnknownVersion", acqBytes(64, 40, 64, 40, 101), { 0 }, false, true,
			     false, 0 },
		StoredFiles{ "ImageTooLarge", acqBytes(64, 40, 4000, 4000), { 1 }, false, true,
			     false, 1 },
		StoredFiles{ "UnknownModel", acqBytes(64, 40, 64, 40), { 7 }, true, false, true,
			     0 },
		StoredFiles{ "RefusedByRuntime", acqBytes(64, 40, 64, 40), { 1 }, false, true, true,
			     1, VSM_ACQ_INVALID }),
	[](const auto &info) { return std::string(info.param.name); });

TEST_F(SettingsObjects, UnexaminableStoredFileFailsStart)
{
	// a directory in place of the file's parent component
	snprintf(d->acqConfigPath, sizeof(d->acqConfigPath), "%s/iacfg/x", dir_.c_str());
	// iacfg is a regular file here, so stat() on iacfg/x fails with ENOTDIR and not ENOENT. A file
	// that is merely absent is fine, as the case None shows; this error must fail the start.
	writeFile(dir_ + "/iacfg", { 1 });
	EXPECT_EQ(ipmRereadSettings(d), 1);
	EXPECT_NE(takeLog().find("stat("), std::string::npos);
}

} // namespace
