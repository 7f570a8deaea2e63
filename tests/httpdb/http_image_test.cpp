// GET /bmp and GET /jpg against the running module: status codes and
// pages, the diagnosis bitmap byte for byte, JPEG quality and decoding, the
// section checks, and the connection time-out.
#include "httpdb_fixture.h"
#include "wait_until.h"

#include <chrono>
#include <cstring>

#include <curl/curl.h>

#include "jpeg_check.h"

extern "C" {
#include "buf_shuffle.h"
#include "fpga_data.h"
}

namespace httpdbtest {
namespace {

const std::string kNoImage =
	"<html><body><p>URL not found.</p>\n<p>HTTP module has no image ready!</p></body></html>";

// The full page of a 500 answer around its message. Tests compare it whole, so the newline between
// the paragraphs counts.
std::string errorPage(const std::string &text)
{
	return "<html><body><p>Internal Server Error!</p>\n<p>" + text + "</p></body></html>";
}

// Stores the low byte first whatever the host's byte order. The vector must already reach at + 2
// bytes, since indexing does not grow it.
void put16(std::vector<uint8_t> &v, size_t at, uint16_t x)
{
	v[at] = static_cast<uint8_t>(x);
	v[at + 1] = static_cast<uint8_t>(x >> 8);
}

void put32(std::vector<uint8_t> &v, size_t at, uint32_t x)
{
	put16(v, at, static_cast<uint16_t>(x));
	put16(v, at + 2, static_cast<uint16_t>(x >> 16));
}

class Http : public HttpdbModule {
protected:
	// One image current, acquisition configured for it.
	void ready(unsigned index = 0)
	{
		// The configuration has to come first: it empties the current slot, so an image entered
		// before it would be gone and requests would get 404.
		acqConfig(100, kW, kH);
		enter(index);
	}
	// An image answer with its three headers checked.
	static HttpReply imageReply(const char *path, const char *type, const std::string &file)
	{
		HttpReply r = httpGet(path);
		EXPECT_EQ(r.status, 200) << path;
		// A missing header reads as an empty string here and fails the comparison.
		EXPECT_EQ(r.headers["content-type"], type);
		EXPECT_EQ(r.headers["content-disposition"], "inline; filename=\"" + file + "\"");
		EXPECT_EQ(r.headers["connection"], "close");
		return r;
	}
	IdHeaderEntry *entry(unsigned buf, uint16_t id)
	{
		return entryOf(reinterpret_cast<IdHeader *>(buffer(buf)), id);
	}
	// Gives the first entry with this id, or null when there is none. The entry lies in the buffer
	// itself, so changing it changes what the server reads; callers that use the result directly
	// need an id that is present.
	static IdHeaderEntry *entryOf(IdHeader *idh, uint16_t id)
	{
		for (unsigned k = 0; k < idh->count; k++)
			if (idh->entry[k].id == id)
				return &idh->entry[k];
		return nullptr;
	}
};

TEST_F(Http, NoImageAnswers404ThenNoAcquisitionConfigAnswers500NamingVersion0)
{
	HttpReply r = httpGet("/bmp");
	ASSERT_EQ(r.curlCode, CURLE_OK);
	EXPECT_EQ(r.status, 404);
	EXPECT_EQ(r.body, kNoImage);
	EXPECT_EQ(r.headers["connection"], "close");
	EXPECT_EQ(httpGet("/jpg").status, 404);

	// Now an image is current but no configuration was ever sent, so the request gets past the 404
	// and stops at version 0.
	enter(1);
	for (const char *path : {"/bmp", "/jpg"}) {
		r = httpGet(path);
		EXPECT_EQ(r.status, 500) << path;
		EXPECT_EQ(r.body, errorPage("image acquisition config file has unknown version 0!"));
		EXPECT_EQ(r.headers["connection"], "close");
		// Uses count because indexing the map would create the entry it is looking for.
		EXPECT_EQ(r.headers.count("content-type"), 0u);
	}
}

TEST_F(Http, OtherMethodsAndPathsGetNoAnswer)
{
	ready();
	struct {
		// The path must match as a whole, so "/bmpx" is refused, and HEAD is refused even on a
		// path that is served.
		const char *method, *path;
	} cases[] = { {"POST", "/bmp"}, {"GET", "/index.html"}, {"GET", "/bmpx"}, {"HEAD", "/jpg"} };
	for (const auto &c : cases) {
		HttpReply r = httpGet(c.path, c.method);
		EXPECT_EQ(r.curlCode, CURLE_GOT_NOTHING) << c.method << " " << c.path;
	}
	EXPECT_EQ(httpGet("/bmp").status, 200);
}

TEST_F(Http, BmpCarriesDiagnosisHeaderDirectoryAndImageRows)
{
	// As a signed number this is -2147483647, which must appear with its sign in the file name.
	int32_t netTime = static_cast<int32_t>(0x80000001u);
	std::memcpy(buffer(2) + kPosNet, &netTime, sizeof(netTime));
	// Taken after the net time is stored and before the request, so it holds the bytes the server
	// is expected to leave as they were.
	std::vector<uint8_t> before(buffer(2) + kPosBmp, buffer(2) + kPosImg);
	ready(2);
	HttpReply r = imageReply("/bmp", "image/bmp", "-2147483647.bmp");
	ASSERT_EQ(r.status, 200);

	const uint32_t e = kPosImg - kPosBmp;	// pixel rows follow the other sections
	ASSERT_EQ(r.body.size(), e + kLenImg);
	std::vector<uint8_t> body(r.body.begin(), r.body.end());

	// the header, built here from the format, over what the buffer held
	std::vector<uint8_t> want(before);
	// 14 bytes of file header and 40 of info header; fields not set below are expected to be zero.
	std::memset(want.data(), 0, 54);
	want[0] = 'B';
	want[1] = 'M';
	put32(want, 2, e + kLenImg);
	put32(want, 10, e);
	put32(want, 14, 40);
	put32(want, 18, kW);
	// A negative height means the rows run from top to bottom, so the image rows can follow in the
	// order they have in the buffer.
	put32(want, 22, static_cast<uint32_t>(-static_cast<int32_t>(kH)));
	put16(want, 26, 1);
	put16(want, 28, 8);
	// Eight bits a pixel need 256 palette entries of four bytes, here greys with a zero fourth
	// byte. They end at 54 + 1024 = 1078, where the diagnosis part begins.
	for (unsigned i = 0; i < 256; i++) {
		want[54 + 4 * i] = want[55 + 4 * i] = want[56 + 4 * i] = static_cast<uint8_t>(i);
		want[57 + 4 * i] = 0;
	}
	// Sixteen bytes: fifteen letters and the terminating NUL, which brings the directory to 1094.
	std::memcpy(want.data() + 1078, "DIAGNOSESUPPORT", 16);
	put16(want, 1094, 4);
	put16(want, 1096, 1);
	// Offsets count from the directory's start at 1094, not from the start of the file. The last
	// entry's 80 leads to 1174, right behind the four entries, and its 22 bytes end the header at
	// 1196.
	struct {
		uint16_t id;
		uint32_t off, len;
	} dir[] = {
		{4, kPosStat - kPosBmp - 1094, kLenStat},
		{3, kPosNet - kPosBmp - 1094, kLenNet},
		{2, kPosCyc - kPosBmp - 1094, kLenCyc},
		{273, 80, 22},
	};
	for (unsigned k = 0; k < 4; k++) {
		// Entries are 16 bytes each from 1110 on. The last four bytes of each are not set here, so
		// they must keep what the buffer held.
		size_t at = 1110 + 16 * k;
		want[at] = 1;
		want[at + 1] = 0;
		put16(want, at + 2, dir[k].id);
		put32(want, at + 4, dir[k].off);
		put32(want, at + 8, dir[k].len);
	}
	// The leading values are 16 bits wide, low byte first: a width of 1280 is 0x0500 and gives the
	// bytes 0x00, 0x05. The remaining bytes are a pattern that shows whether the block is carried
	// over unchanged.
	uint8_t acq[22] = {100, 0, 1, 0, kW & 0xFF, kW >> 8, kH & 0xFF, kH >> 8};
	for (unsigned k = 8; k < 22; k++)
		acq[k] = static_cast<uint8_t>(0x10 + k);
	std::memcpy(want.data() + 1174, acq, sizeof(acq));

	for (size_t k = 0; k < e; k++)
		ASSERT_EQ(body[k], want[k]) << "header byte " << k;
	EXPECT_TRUE(std::equal(image(2).begin(), image(2).end(), body.begin() + e))
		<< "image rows differ";
	// every datum the directory lists is found where it says
	EXPECT_EQ(std::memcmp(body.data() + 1094 + dir[1].off, &netTime, 4), 0);
	EXPECT_EQ(body[1094 + dir[2].off + 5], static_cast<uint8_t>(5 * 7 + 2));
}

TEST_F(Http, MissingStatisticsIsLeftOutOfTheDirectoryWithALine)
{
	// Renaming the id hides the section from a lookup while its place and length stay valid.
	entry(0, DATA_ID_STATISTICS)->id = 99;
	ready(0);
	// The line is written while the request is served, so capturing has to start before it.
	testing::internal::CaptureStderr();
	HttpReply r = httpGet("/bmp");
	std::string err = testing::internal::GetCapturedStderr();
	ASSERT_EQ(r.status, 200);
	EXPECT_NE(err.find(" - diagnosis datum 'statistics' NOT INCLUDED!"), std::string::npos) << err;
	const auto *b = reinterpret_cast<const uint8_t *>(r.body.data());
	EXPECT_EQ(b[1094], 3);			// three entries
	// The entries behind the missing one move up, leaving no gap.
	EXPECT_EQ(b[1110 + 2], DATA_ID_NETTIME);	// nettime first
}

TEST_F(Http, JpgDecodesToTheImageSizeCloseToTheSource)
{
	ready(1);
	HttpReply r = imageReply("/jpg", "image/jpg", "1001.jpg");
	ASSERT_EQ(r.status, 200);
	auto dec = jpegcheck::decode(reinterpret_cast<const uint8_t *>(r.body.data()), r.body.size());
	ASSERT_TRUE(dec.ok) << dec.error;
	EXPECT_EQ(dec.width, kW);
	EXPECT_EQ(dec.height, kH);
	EXPECT_EQ(dec.components, 1u);
	// JPEG loses detail, so closeness is checked instead of equality: 35 dB corresponds to a root
	// mean square error of about 4.5 grey levels out of 255.
	EXPECT_GT(jpegcheck::psnr(image(1).data(), dec.pixels.data(), kLenImg), 35.0);
	// the JPEG was made from the buffer, not a copy: the image is free again
	pthread_mutex_lock(&d_.bufShuf.mutexBufShuf);
	// The module changes this flag from its own thread, hence the lock. An ASSERT here would
	// return on failure with the mutex still held.
	EXPECT_FALSE(d_.bufShuf.inFlightValid);
	pthread_mutex_unlock(&d_.bufShuf.mutexBufShuf);
}

TEST_F(Http, JpgQualityComesFromQWithDefault85AndTheEncoderJudgesIt)
{
	ready(0);
	std::string q85 = httpGet("/jpg?q=85").body;
	// An empty reference would make the later comparison with the default quality meaningless.
	ASSERT_FALSE(q85.empty());
	struct {
		const char *query;
		long status;
		std::string body;	// empty: a JPEG
	} cases[] = {
		{"", 200, ""},
		{"?q=abc", 500, errorPage("JPG Encoder error 2!")},	// quality 0
		{"?q=0", 500, errorPage("JPG Encoder error 2!")},
		{"?q=101", 500, errorPage("JPG Encoder error 2!")},
		{"?q=-1", 500, errorPage("JPG Encoder error 2!")},
		{"?q=4294967381", 500, errorPage("JPG Encoder error 2!")},	// not 85 wrapped
		{"?q=100", 200, ""},
		{"?q=1", 200, ""},
	};
	// 4294967381 is 2^32 + 85: cut to 32 bits it would become a valid 85 and be served, so the
	// error shows that the full value is judged.
	for (const auto &c : cases) {
		HttpReply r = httpGet(std::string("/jpg") + c.query);
		EXPECT_EQ(r.status, c.status) << c.query;
		if (!c.body.empty()) {
			EXPECT_EQ(r.body, c.body) << c.query;
			continue;
		}
		auto dec = jpegcheck::decode(reinterpret_cast<const uint8_t *>(r.body.data()),
					     r.body.size());
		EXPECT_TRUE(dec.ok) << c.query;
		if (std::string(c.query).empty()) {
			EXPECT_EQ(r.body, q85) << "no q encodes with 85";
		}
	}
	EXPECT_LT(httpGet("/jpg?q=1").body.size(), httpGet("/jpg?q=100").body.size());
}

TEST_F(Http, JpgOfATexturedImageAtQuality100IsServed)
{
	// binary noise at quality 100 compresses to nearly two bytes a pixel
	uint32_t rnd = 1;
	for (uint32_t k = 0; k < kLenImg; k++) {
		// The product wraps at 32 bits on purpose. The fixed start value gives the same noise on
		// every run, and only the top bit is used because the low bits of such a generator repeat
		// quickly.
		rnd = rnd * 1664525u + 1013904223u;
		buffer(3)[kPosImg + k] = (rnd >> 31) ? 255 : 0;
	}
	ready(3);
	HttpReply r = httpGet("/jpg?q=100");
	ASSERT_EQ(r.status, 200) << r.body;
	// More than 1280 x 1024 = 1310720 bytes, so an output buffer of one byte a pixel would be too
	// small for this answer.
	EXPECT_GT(r.body.size(), size_t(kW) * kH) << "more than one byte a pixel";
	auto dec = jpegcheck::decode(reinterpret_cast<const uint8_t *>(r.body.data()),
				     r.body.size());
	EXPECT_TRUE(dec.ok);
}

TEST_F(Http, AcquisitionConfigOfAnotherVersionAnswers500NamingIt)
{
	ready(0);
	acqConfig(101, kW, kH);
	// The new configuration emptied the current slot; without another image the answer would be
	// 404 and the version would not be looked at.
	enter(1);
	for (const char *path : {"/bmp", "/jpg"})
		EXPECT_EQ(httpGet(path).body,
			  errorPage("image acquisition config file has unknown version 101!"))
			<< path;
}

TEST_F(Http, ZeroSizedAcquisitionLeavesNoJpegBufferSoJpgFails)
{
	ready(0);
	acqConfig(100, 0, 0);
	enter(1);
	HttpReply r = httpGet("/jpg");
	EXPECT_EQ(r.status, 500);
	EXPECT_NE(r.body.find("JPG Encoder error"), std::string::npos) << r.body;
}

// Directories that lie: every offset and length is checked against the
// buffer before anything is read or written.
TEST_F(Http, BrokenSectionLayoutsAnswer500AndWriteNothing)
{
	// One way to damage the directory and the status each path must then give. They differ where
	// only the bitmap header is affected: /jpg writes no such header and still answers 200 when
	// its section is absent or too short.
	struct Case {
		const char *what;
		void (*corrupt)(IdHeader *idh);
		long bmp, jpg;
		std::string page;	// expected /bmp page when bmp is 500
	};
	const Case cases[] = {
		{"no DataId 5", [](IdHeader *idh) { entryOf(idh, 5)->id = 77; },
		 500, 200, errorPage("no room for the bitmap header in buffer 0!")},
		{"DataId 5 shorter than the header", [](IdHeader *idh) { entryOf(idh, 5)->length = 1195; },
		 500, 200, errorPage("no room for the bitmap header in buffer 0!")},
		{"image beyond the buffer", [](IdHeader *idh) { entryOf(idh, 1)->offset = kBufSize - 100; },
		 500, 500, errorPage("broken section layout in buffer 0!")},
		{"image length past the end", [](IdHeader *idh) { entryOf(idh, 1)->length = kBufSize; },
		 500, 500, errorPage("broken section layout in buffer 0!")},
		{"image section smaller than width x height",
		 [](IdHeader *idh) { entryOf(idh, 1)->length = kLenImg - 1; },
		 500, 500, errorPage("image 1280x1024 does not fit its section in buffer 0!")},
		{"nettime far outside", [](IdHeader *idh) { entryOf(idh, 3)->offset = 0xFFFFFFF0u; },
		 500, 500, errorPage("broken section layout in buffer 0!")},
		{"cyclic wraps", [](IdHeader *idh) {
			 // The sum of offset and length is 0x100000010, which cut to 32 bits is 0x10 and would
			 // pass as inside the buffer. The check must hold without that wrap.
			 entryOf(idh, 2)->offset = 0x80000000u;
			 entryOf(idh, 2)->length = 0x80000010u; },
		 500, 500, errorPage("broken section layout in buffer 0!")},
		{"DataId 5 over the directory", [](IdHeader *idh) { entryOf(idh, 5)->offset = 100; },
		 500, 500, errorPage("broken section layout in buffer 0!")},
		{"image rows inside the header", [](IdHeader *idh) { entryOf(idh, 1)->offset = kPosBmp + 1000; },
		 500, 200, errorPage("broken section layout in buffer 0!")},
		{"no nettime", [](IdHeader *idh) { entryOf(idh, 3)->id = 78; },
		 500, 500, errorPage("no nettime in buffer 0!")},
		{"no image", [](IdHeader *idh) { entryOf(idh, 1)->id = 79; },
		 500, 500, errorPage("no image data in buffer 0!")},
		{"directory of another version",
		 [](IdHeader *idh) { idh->version = 2; },
		 500, 500, errorPage("no nettime in buffer 0!")},
	};
	ready(0);
	for (const auto &c : cases) {
		// Restores an intact layout, so each case has just its own damage. Image 0 stays current
		// throughout and the buffer is changed in place.
		fillBuffer(0, 1000);
		c.corrupt(reinterpret_cast<IdHeader *>(buffer(0)));
		// Copied after the damage and before the request, so any difference later was made by the
		// server.
		std::vector<uint8_t> before(buffer(0), buffer(0) + kBufSize);
		HttpReply b = httpGet("/bmp");
		EXPECT_EQ(b.status, c.bmp) << c.what;
		if (c.bmp == 500) {
			EXPECT_EQ(b.body, c.page) << c.what;
			EXPECT_TRUE(std::equal(before.begin(), before.end(), buffer(0)))
				<< c.what << ": buffer written";
		}
		EXPECT_EQ(httpGet("/jpg").status, c.jpg) << c.what;
	}
}

TEST_F(Http, RequestWhileAnImageIsInFlightAnswers500Sequencing)
{
	ready(0);
	// Puts image 0 in the in-flight slot by hand and leaves the current slot alone, as if an
	// earlier request were still being answered.
	pointer_update(&d_, 0, SLOT_KEEP, 0, SLOT_SET);	// a request not yet completed
	HttpReply r = httpGet("/bmp");
	EXPECT_EQ(r.status, 500);
	EXPECT_EQ(r.body, errorPage("internal sequencing error"));
	// Empties the slot again; image 0 is still current, so the next request can be served.
	pointer_update(&d_, 0, SLOT_KEEP, 0, SLOT_CLEAR);
	EXPECT_EQ(httpGet("/bmp").status, 200);
}

// The server's idle time-out is 1 s from its accept, which comes after the
// connect began (less a tick of the coarse clock the daemon may read); the
// request deadline of 5 s from the same accept would end the connection as
// well, so the close must come well before that.
TEST_F(Http, IdleClientIsDroppedAfterOneSecondSoTheNextIsServed)
{
	using namespace std::chrono;
	ready(0);
	const auto beforeConnect = steady_clock::now();
	// The server handles one connection at a time, so this silent client blocks others until it is
	// dropped; the request at the end shows that the place is free again.
	StalledClient idle("");	// connects and never sends a request
	ASSERT_TRUE(idle.connected());
	const auto connected = steady_clock::now();
	// nothing else happens: the server's own time-out must end it
	EXPECT_TRUE(idle.closedByPeer(duration_cast<milliseconds>(e2e::kMustCome).count()))
		<< "the idle connection was never timed out";
	const auto closed = steady_clock::now();
	EXPECT_GE(closed - beforeConnect, seconds(1) - milliseconds(10)) << "closed before its second";
	// Stays half a second below the 5 s deadline, so a close caused by that deadline fails here.
	EXPECT_LT(closed - connected, milliseconds(4500)) << "left to the request deadline";
	EXPECT_EQ(httpGet("/bmp").status, 200);
}

TEST_F(Http, ClientTricklingItsRequestIsCutAtTheDeadlineSoTheNextIsServed)
{
	ready(0);
	// These 38 bytes would take about 30 s at this pace, so the 5 s deadline falls after roughly
	// seven of them, long before the request is complete.
	const std::string req = "GET /bmp HTTP/1.1\r\nHost: localhost\r\n\r\n";
	StalledClient slow("");
	ASSERT_TRUE(slow.connected());
	auto t0 = std::chrono::steady_clock::now();
	// one byte every 0.8 s stays inside the 1 s idle time-out
	bool cut = false;
	for (size_t k = 0; k < req.size() && !cut; k++) {
		// A send may fail because the server has just closed the connection; that is the expected
		// end and not an error.
		ASSERT_TRUE(slow.send(req.substr(k, 1)) || slow.closedByPeer(0));
		// Serves as the pause between bytes as well as the test for the cut.
		cut = slow.closedByPeer(800);
	}
	double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
	ASSERT_TRUE(cut) << "the request was never cut";
	// More than 4 s rules out the 1 s idle time-out as the cause; the upper bound leaves 3 s of
	// slack for a busy machine.
	EXPECT_GT(s, 4.0);
	EXPECT_LT(s, 8.0);
	EXPECT_EQ(httpGet("/bmp").status, 200);
}

}  // namespace
}  // namespace httpdbtest
