/*
 * Checks HDict as a shared, insertion-ordered map from string keys to tuples or objects. Values
 * are stored through one holder and read back through another, and refused calls are compared by
 * the error code that code_of returns for them. Assigning an HDict shares the dictionary, while
 * CopyDict makes a separate one.
 */
#include <gtest/gtest.h>

#include <functional>

#include "HalconCpp.h"
#include "test_util.h"

using namespace HalconCpp;

namespace {

HTuple keys_of(const HDict& d)
{
	return d.GetDictParam("keys", HTuple());
}

} // namespace

TEST(HDict, CopiesAndHandlesShareOneDictionary)
{
	HDict a;
	HDict b = a;
	b.SetDictTuple("n", HTuple(5));
	EXPECT_EQ(a.GetDictTuple("n"), HTuple(5));

	// Through a handle element, as procedures hand dictionaries back.
	HTuple t(a);
	HDict c(t[0].H());
	c.SetDictTuple("m", HTuple("x"));
	EXPECT_EQ(a.GetDictTuple("m"), HTuple("x"));
	EXPECT_TRUE(c == a);

	HDict independent = a.CopyDict();
	independent.SetDictTuple("n", HTuple(6));
	EXPECT_EQ(a.GetDictTuple("n"), HTuple(5));
}

TEST(HDict, KeysKeepInsertionOrderAndReplacementKeepsPlace)
{
	HDict d;
	for (const char* k : {"zeta", "alpha", "mid"})
		d.SetDictTuple(k, HTuple(1));
	// Replaces an integer by a real under an existing key: the value changes type, yet alpha must
	// stay second.
	d.SetDictTuple("alpha", HTuple(2.0));
	HTuple keys = keys_of(d);
	ASSERT_EQ(keys.Length(), 3);
	EXPECT_STREQ(keys[0].S().TextA(), "zeta");
	EXPECT_STREQ(keys[1].S().TextA(), "alpha");
	EXPECT_STREQ(keys[2].S().TextA(), "mid");
	EXPECT_EQ(d.GetDictTuple("alpha"), HTuple(2.0));
	d.RemoveDictKey("zeta");
	EXPECT_EQ(keys_of(d).Length(), 2);
	EXPECT_EQ(keys_of(HDict()).Length(), 0);
}

TEST(HDict, ParamsTellKindsAndExistence)
{
	HDict d;
	d.SetDictTuple("t", HTuple(1));
	d.SetDictObject(HRegion(0, 0, 1, 1), "o");
	HTuple both;
	both.Append("t").Append("o");
	// One query with several keys gives one answer per key, in the order asked.
	HTuple kinds = d.GetDictParam("key_data_type", both);
	EXPECT_STREQ(kinds[0].S().TextA(), "tuple");
	EXPECT_STREQ(kinds[1].S().TextA(), "object");
	HTuple probe;
	probe.Append("t").Append("nope");
	// An absent key is a plain 0 for key_exists, whereas key_data_type throws for it.
	EXPECT_EQ(d.GetDictParam("key_exists", probe), HTuple(1).Append(0));
	EXPECT_EQ(code_of([&] { d.GetDictParam("key_data_type", "nope"); }), H_ERR_KEY);
	EXPECT_EQ(HRegion(d.GetDictObject("o")).Area(), HTuple(4));
}

TEST(HDict, MissingKeysWrongKindsAndWrongHandlesThrow)
{
	HDict d;
	d.SetDictTuple("t", HTuple(1));
	d.SetDictObject(HRegion(0, 0, 0, 0), "o");
	EXPECT_EQ(code_of([&] { d.GetDictTuple("absent"); }), H_ERR_KEY);
	EXPECT_EQ(code_of([&] { d.GetDictObject("absent"); }), H_ERR_KEY);
	// The key exists but holds the other kind, hence H_ERR_TYPE and not H_ERR_KEY.
	EXPECT_EQ(code_of([&] { d.GetDictTuple("o"); }), H_ERR_TYPE);
	EXPECT_EQ(code_of([&] { d.GetDictObject("t"); }), H_ERR_TYPE);
	HSerializedItem item = HTuple(1).SerializeTuple();
	// A handle of another type and an empty handle are refused with the same code.
	EXPECT_EQ(code_of([&] { HDict x(item); }), H_ERR_HANDLE);
	EXPECT_EQ(code_of([&] { HDict x{HHandle()}; }), H_ERR_HANDLE);
}

TEST(HHandle, SemanticTypes)
{
	EXPECT_EQ(HDict().SemType(), "dict");
	EXPECT_EQ(HTuple(1).SerializeTuple().SemType(), "serialized_item");
	EXPECT_EQ(HHandle().SemType(), "any");
	HTuple t;
	t.Append(1).Append(HDict());
	HTuple sem = t.TupleSemType();
	EXPECT_STREQ(sem[0].S().TextA(), "integer");
	EXPECT_STREQ(sem[1].S().TextA(), "dict");
}
