// Raw copies and comparisons with a shadow buffer, and clones with and
// without overrides.
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "host_parameter.h"
#include "model_parameter.h"
#include "parameter_test_support.h"

namespace {

// The parameter stores short and presents double, yet copy_to and compare_to work on the stored
// bytes alone: no conversion happens, so the shadow must match the raw array itself.
TEST(ParameterRawCopy, CopyWritesTheStoredBytesAndCompareSeesChanges)
{
	TestBank bank("b");
	auto p = std::make_shared<Parameter<short, double>>("p", 3, 0, IORole::None);
	bank.add(p);
	bank.place();
	short raw[] = {1, -2, 300};
	p->set(raw, 0, 3);
	// Three shorts make an extent of 6 bytes. The buffer is two bytes longer and filled with 0x55,
	// so a copy that ran past the extent would show in byte 6.
	char shadow[8];
	std::memset(shadow, 0x55, sizeof shadow);
	void* target = shadow;
	p->copy_to(target);
	EXPECT_EQ(std::memcmp(shadow, raw, 6), 0);
	EXPECT_EQ(shadow[6], 0x55) << "exactly the extent is written";
	EXPECT_EQ(p->compare_to(target), 0);
	// Only element 2 changes, from 300 to 301, while the shadow keeps the old bytes. The
	// comparison therefore has to reach the end of the extent to notice it.
	short other = 301;
	p->set(&other, 2, 1);
	EXPECT_NE(p->compare_to(target), 0);
}

// The sign of the result follows memcmp with the target as first argument: target 1 against stored
// 2 is negative. Swapping the arguments would still detect changes but turn the sign round.
TEST(ParameterRawCopy, CompareOrdersLikeUnsignedBytesWithTheTargetFirst)
{
	TestBank bank("b");
	auto p = std::make_shared<Parameter<unsigned char, unsigned char>>("p", 1, 0, IORole::None);
	bank.add(p);
	bank.place();
	unsigned char mine = 0x02, theirs = 0x01;
	p->set(&mine, 0, 1);
	void* target = &theirs;
	EXPECT_LT(p->compare_to(target), 0);
	// 0xff against 0x02 is greater only when bytes compare as unsigned; read as signed, 0xff would
	// be -1 and the result negative.
	theirs = 0xff;
	EXPECT_GT(p->compare_to(target), 0);

	// Zero elements give an extent of zero bytes, so nothing can differ and the comparison yields
	// 0, whatever the target holds.
	auto empty = std::make_shared<Parameter<int, int>>("e", 0, 0, IORole::None);
	bank.add(empty);
	bank.place();
	empty->copy_to(target);
	EXPECT_EQ(empty->compare_to(target), 0);
}

// Neither call throws when one side is missing. Both report to cerr, copy_to leaves the target
// alone, and compare_to answers 1, so a caller that looks for changes treats the parameter as
// changed.
TEST(ParameterRawCopy, NullTargetOrMissingDataIsReportedAndCountsAsChange)
{
	TestBank bank("b");
	auto placed = std::make_shared<Parameter<int, int>>("q", 1, 0, IORole::None);
	bank.add(placed);
	bank.place();
	// This parameter never joins a bank and so has no data. Its offset of 4 appears in the
	// expected text, which tells it apart from the placed one.
	Parameter<int, int> unplaced("u", 1, 4, IORole::None);
	const std::string u = "u = <<-not-setup-yet->> (4 bytes, 4 per element, 1 elements) at offset 4";
	const std::string q = "q = 0 => 0 (4 bytes, 4 per element, 1 elements) at offset 0";
	// The address exists only once the bank has been placed, so the text is built here and not
	// earlier.
	const std::string qa = address_text(placed->data());
	int buffer = 77;
	void* target = &buffer;
	void* null = nullptr;
	const std::string ta = address_text(target);

	struct Case {
		const Parametric* p;
		void* target;
		std::string copy_text, compare_text;
		int compared;
	};
	// The null target and the missing data are tested independently, target first. With both
	// missing, each call therefore prints two messages, and the absent address reads as 0 in one
	// and NULL in the other, depending on which side the message is about.
	const Case cases[] = {
		{&unplaced, target, "trying to memcpy this = " + u + " (NULL) to target " + ta + "!\n",
		 "trying to memcmp this = " + u + " (NULL) to target " + ta + "!\n", 1},
		{placed.get(), null, "trying to memcpy this = " + q + " (" + qa + ") to target = NULL!\n",
		 "trying to memcmp this = " + q + " (" + qa + ") to NULL!\n", 1},
		{&unplaced, null,
		 "trying to memcpy this = " + u + " (0) to target = NULL!\ntrying to memcpy this = " + u +
			 " (NULL) to target 0!\n",
		 "trying to memcmp this = " + u + " (0) to NULL!\ntrying to memcmp this = " + u +
			 " (NULL) to target 0!\n",
		 1},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.copy_text);
		{
			// The inner block ends this capture before the next one begins, so each expected text
			// covers the output of a single call.
			CerrCapture err;
			c.p->copy_to(c.target);
			EXPECT_EQ(err.text(), c.copy_text);
		}
		CerrCapture err;
		EXPECT_EQ(c.p->compare_to(c.target), c.compared);
		EXPECT_EQ(err.text(), c.compare_text);
	}
	EXPECT_EQ(buffer, 77) << "nothing is written on these paths";
}

// These two kinds take no bank in this test: the value lives in the parameter, and its raw image
// is that one value.
TEST(ParameterRawCopy, HostAndModelImagesAreTheirFirstValue)
{
	HostParameter<camera_long> h("h", 7);
	camera_long image = 0;
	void* target = &image;
	h.copy_to(target);
	EXPECT_EQ(image, 7);
	EXPECT_EQ(h.compare_to(target), 0);

	ModelParameter<double> m("m", 0, 4);
	double values[] = {1.5, 2.5};
	// The second slot is a guard: after two values are set, copy_to must write 1.5 into the first
	// slot and leave the second at 0.
	double shadow[2] = {0, 0};
	void* t = shadow;
	{
		CerrCapture err;
		m.copy_to(t);
		EXPECT_EQ(m.compare_to(t), 1) << "no values: nothing to compare, silently";
		EXPECT_EQ(err.text(), "");
	}
	m.set(values, 0, 2);
	m.copy_to(t);
	EXPECT_EQ(shadow[0], 1.5);
	EXPECT_EQ(shadow[1], 0.0) << "the extent of a model parameter is its first value";
}

// A clone made from a placed parameter keeps its description, including the offset, but not its
// data pointer. It has to be placed by a bank before its values can be used.
TEST(ParameterClone, CloneKeepsOffsetButIsNotSetUpAndHasNoBankLinks)
{
	TestBank bank("b"), other("o");
	// Four ints of 4 bytes push p from offset 0 to offset 16, so a clone that lost the offset
	// would be noticed.
	bank.add(std::make_shared<Parameter<int, int>>("pad", 4, 0, IORole::None));
	auto p = std::make_shared<Parameter<int, double>>("p", 2, 0, IORole::Volatile);
	bank.add(p);
	bank.place();
	p->managed_by(Parametric::BankRef(&bank));
	p->placed_by(Parametric::BankRef(&bank));
	std::shared_ptr<Parametric> c(p->clone());
	EXPECT_EQ(c->name(), "p");
	EXPECT_EQ(c->offset(), 16u);
	EXPECT_EQ(c->count(), 2u);
	EXPECT_EQ(c->role(), IORole::Volatile);
	EXPECT_FALSE(c->is_setup());
	EXPECT_EQ(c->data(), nullptr);
	// Passing none clears the link, and the false result is read as proof that there was none to
	// clear, although p itself was linked to the bank just above.
	EXPECT_FALSE(c->managed_by(boost::none));
	EXPECT_FALSE(c->placed_by(boost::none));
	// The second bank holds nothing else, yet the clone lands at byte 16: its kept offset counts
	// as a given one and is not packed to the front.
	other.add(c);
	other.place();
	EXPECT_EQ(c->data(), other.block() + 16);
	// The extra parentheses keep the comma between the template arguments from splitting the
	// macro's argument.
	EXPECT_TRUE((dynamic_cast<Parameter<int, double>*>(c.get())));
}

// The arguments of clone_with are name, offset, count, data and role, in that order. boost::none
// keeps the source's value, and anything else replaces it, even a zero, a null pointer or
// IORole::None.
TEST(ParameterClone, CloneWithOverridesOnlyWhatIsGiven)
{
	TestBank bank("b");
	auto p = std::make_shared<Parameter<int, int>>("p", 2, 0, IORole::Input);
	bank.add(p);
	bank.place();
	int raw[] = {5, 6};
	p->set(raw, 0, 2);
	p->managed_by(Parametric::BankRef(&bank));

	// The copy constructor shares the data pointer, unlike clone(), but like clone() it drops the
	// link to the managing bank.
	Parameter<int, int> copy(*p);
	EXPECT_EQ(copy.data(), p->data()) << "a copy views the same block";
	EXPECT_EQ(copy.offset(), p->offset());
	EXPECT_FALSE(copy.managed_by(boost::none));

	std::unique_ptr<Parametric> same(p->clone_with(boost::none, boost::none, boost::none, boost::none, boost::none));
	EXPECT_EQ(same->data(), p->data()) << "views the same elements";
	EXPECT_EQ(same->role(), IORole::Input);
	EXPECT_FALSE(same->managed_by(boost::none));
	int out[2];
	same->get(out, 0, 2);
	EXPECT_EQ(out[1], 6);

	// The new offset of 0 does not move the data pointer. Offset and data are separate until a
	// bank places the clone.
	std::unique_ptr<Parametric> renamed(p->clone_with(std::string("q"), 0u, boost::none, boost::none, IORole::None));
	EXPECT_EQ(renamed->name(), "q");
	EXPECT_EQ(renamed->offset(), 0u);
	EXPECT_EQ(renamed->role(), IORole::None) << "None replaces too";
	EXPECT_TRUE(renamed->is_setup()) << "still views the source until placed";

	// A typed null pointer is a given value, so it replaces the data and leaves the clone not set
	// up. boost::none in the same position would have kept the view of p.
	std::unique_ptr<Parametric> detached(p->clone_with(boost::none, boost::none, 5u, static_cast<void*>(nullptr), boost::none));
	EXPECT_FALSE(detached->is_setup());
	EXPECT_EQ(detached->count(), 5u);
}

TEST(ParameterClone, HostCloneHoldsItsOwnValueAndCloneWithGivesAPlainParameter)
{
	HostParameter<camera_long> h("h", 5);
	h.set_role(IORole::Output);
	std::unique_ptr<Parametric> c(h.clone());
	auto& hc = dynamic_cast<HostParameter<camera_long>&>(*c);
	// The source changes after cloning. If both shared one value, the clone would now read 6
	// instead of 5.
	h.set_scalar(6, 0, 1);
	EXPECT_EQ(hc.get_scalar(), 5);

	// With no override at all, clone_with still yields a Parameter of the same stored type rather
	// than a host parameter. It has no data until a bank places it, so the value 6 is not
	// reachable through it.
	std::unique_ptr<Parametric> plain(h.clone_with(boost::none, boost::none, boost::none, boost::none, boost::none));
	EXPECT_FALSE((dynamic_cast<HostParameter<camera_long>*>(plain.get())));
	EXPECT_TRUE((dynamic_cast<Parameter<camera_long, camera_long>*>(plain.get())));
	EXPECT_EQ(plain->name(), "h");
	EXPECT_EQ(plain->role(), IORole::Output);
	EXPECT_EQ(plain->count(), 1u);
	EXPECT_EQ(plain->offset(), 0u);
	EXPECT_FALSE(plain->is_setup()) << "the host value is not carried over";
}

TEST(ParameterClone, ModelCloneCopiesBoundsAndValues)
{
	ModelParameter<double> m("m", 1, 4);
	double values[] = {1.5, 2.5, 3.5};
	m.set(values, 0, 2);
	std::unique_ptr<Parametric> c(m.clone());
	auto& mc = dynamic_cast<ModelParameter<double>&>(*c);
	EXPECT_EQ(mc.min_count(), 1u);
	EXPECT_EQ(mc.max_count(), 4u);
	// Three values fit the copied bounds of 1 to 4. The source must keep its two, which shows that
	// the clone owns a separate list.
	mc.set(values, 0, 3);
	EXPECT_EQ(m.values(), (std::vector<double>{1.5, 2.5}));
	EXPECT_EQ(mc.values().size(), 3u);
}

} // namespace
