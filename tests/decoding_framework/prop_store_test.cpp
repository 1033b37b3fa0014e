/*
 * Checks the property store, which maps names to records holding either an integer or a string,
 * together with its listeners and its serialised form. Each test builds its own Store; where
 * notifications matter, record_call logs them into a Calls object passed as the listener's user
 * pointer. Enumeration gives the records newest first, and both the record counts and the
 * serialiser build on it. The last two tests turn an enumeration into bytes and parse it back into
 * an area supplied by the caller, first with good input and then with damaged input.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "decoding/afw/prop_store.h"

namespace {

struct Store {
  prop_store* s = nullptr;
  Store() { EXPECT_EQ(prop_store_create(&s), AFW_OK); }
  ~Store() { prop_store_destroy(s); }
};

// The three vectors grow together, so one index describes one notification.
struct Calls {
  std::vector<std::string> names;
  std::vector<bool> had_value;
  std::vector<intptr_t> values;
};

void record_call(void* user, const char* name, intptr_t* value) {
  Calls* c = static_cast<Calls*>(user);
  c->names.push_back(name);
  // A null value pointer marks a deletion. The flag is needed because the 0 stored below for a
  // deletion could also be a real value.
  c->had_value.push_back(value != nullptr);
  c->values.push_back(value ? *value : 0);
}

int count_records(prop_store* s) {
  prop_enumeration e{};
  EXPECT_EQ(prop_enumerate(s, &e), AFW_OK);
  return e.count;
}

TEST(PropStore, SettingAValueTwiceKeepsOneRecordAndNotifiesTwice) {
  Store st;
  Calls calls;
  prop_listener* h = nullptr;
  ASSERT_EQ(prop_add_listener(st.s, "mpeg/layer", &calls, record_call, &h), AFW_OK);
  EXPECT_EQ(prop_set_value(st.s, "mpeg/layer", 3), AFW_OK);
  // Setting an equal value still notifies; the store does not filter out repeats.
  EXPECT_EQ(prop_set_value(st.s, "mpeg/layer", 3), AFW_OK);
  EXPECT_EQ(count_records(st.s), 1);
  ASSERT_EQ(calls.names.size(), 2u);
  EXPECT_EQ(calls.values[1], 3);
  // A listener of another name is not called.
  EXPECT_EQ(prop_set_value(st.s, "mpeg/mode", 1), AFW_OK);
  EXPECT_EQ(calls.names.size(), 2u);
}

TEST(PropStore, KindMismatchesChangeNothing) {
  Store st;
  ASSERT_EQ(prop_set_value(st.s, "n", 7), AFW_OK);
  // The first set fixes the kind of a name. A set of the other kind fails and leaves the old value
  // readable, and the same holds in the other direction below.
  EXPECT_EQ(prop_set_string(st.s, "n", "text"), AFW_ERR_PROPERTY_KIND);
  intptr_t v = 0;
  EXPECT_EQ(prop_get_value(st.s, "n", &v), AFW_OK);
  EXPECT_EQ(v, 7);
  char buf[16];
  EXPECT_EQ(prop_get_string(st.s, "n", buf, sizeof buf), AFW_ERR_PROPERTY_KIND);

  ASSERT_EQ(prop_set_string(st.s, "t", "abc"), AFW_OK);
  EXPECT_EQ(prop_set_value(st.s, "t", 1), AFW_ERR_PROPERTY_KIND);
  EXPECT_EQ(prop_get_value(st.s, "t", &v), AFW_ERR_PROPERTY_KIND);
  EXPECT_EQ(prop_get_value(st.s, "missing", &v), AFW_ERR_NO_PROPERTY);
  EXPECT_EQ(prop_delete(st.s, "missing"), AFW_ERR_NO_PROPERTY);
  // Names are case-sensitive.
  EXPECT_EQ(prop_get_value(st.s, "N", &v), AFW_ERR_NO_PROPERTY);
}

TEST(PropStore, StringReplacedAndCopiedWithinTheBufferSize) {
  Store st;
  ASSERT_EQ(prop_set_string(st.s, "title", "first"), AFW_OK);
  ASSERT_EQ(prop_set_string(st.s, "title", "second"), AFW_OK);
  EXPECT_EQ(count_records(st.s), 1);
  // "second" needs 6 characters and the ending 0, so 7 bytes fit exactly.
  char buf[7];
  ASSERT_EQ(prop_get_string(st.s, "title", buf, sizeof buf), AFW_OK);
  EXPECT_STREQ(buf, "second");
  char small[6] = "xxxxx";
  // One byte short is an error, not a cut-off copy, and the buffer keeps its old contents.
  EXPECT_EQ(prop_get_string(st.s, "title", small, sizeof small), AFW_ERR_PARAM);
  EXPECT_STREQ(small, "xxxxx");
}

TEST(PropStore, MissingArgumentsAreParamErrors) {
  Store st;
  intptr_t v;
  prop_listener* h;
  EXPECT_EQ(prop_set_value(nullptr, "a", 1), AFW_ERR_PARAM);
  EXPECT_EQ(prop_set_value(st.s, nullptr, 1), AFW_ERR_PARAM);
  // "a" was never set, yet the answer is a parameter error and not a missing property: arguments
  // are checked before the lookup.
  EXPECT_EQ(prop_get_value(st.s, "a", nullptr), AFW_ERR_PARAM);
  EXPECT_EQ(prop_set_string(st.s, "a", nullptr), AFW_ERR_PARAM);
  EXPECT_EQ(prop_add_listener(st.s, "a", nullptr, nullptr, &h), AFW_ERR_PARAM);
  // The handle is needed to remove the listener later, so a caller that offers no place for it is
  // refused even with a valid callback.
  EXPECT_EQ(prop_add_listener(st.s, "a", nullptr, record_call, nullptr), AFW_ERR_PARAM);
  EXPECT_EQ(prop_get_value(nullptr, "a", &v), AFW_ERR_PARAM);
}

TEST(PropStore, DeleteNotifiesWithoutValueAndClearDoesNotNotify) {
  Store st;
  Calls calls;
  prop_listener* h;
  ASSERT_EQ(prop_add_listener(st.s, "a", &calls, record_call, &h), AFW_OK);
  ASSERT_EQ(prop_set_string(st.s, "a", "x"), AFW_OK);
  ASSERT_EQ(prop_delete(st.s, "a"), AFW_OK);
  ASSERT_EQ(calls.names.size(), 2u);
  EXPECT_TRUE(calls.had_value[0]);
  EXPECT_FALSE(calls.had_value[1]);
  EXPECT_EQ(count_records(st.s), 0);

  // "a" held a string before; after the delete it may come back with the other kind.
  ASSERT_EQ(prop_set_value(st.s, "a", 1), AFW_OK);
  prop_store_clear(st.s);
  // Set, delete and set make three calls; the clear adds none.
  EXPECT_EQ(calls.names.size(), 3u);
  EXPECT_EQ(count_records(st.s), 0);
  // The listener survives the clear.
  ASSERT_EQ(prop_set_value(st.s, "a", 2), AFW_OK);
  EXPECT_EQ(calls.names.size(), 4u);
}

TEST(PropStore, RemovingAListenerInTheMiddleRemovesExactlyIt) {
  Store st;
  Calls a, b, c;
  prop_listener *ha, *hb, *hc;
  ASSERT_EQ(prop_add_listener(st.s, "k", &a, record_call, &ha), AFW_OK);
  ASSERT_EQ(prop_add_listener(st.s, "k", &b, record_call, &hb), AFW_OK);
  ASSERT_EQ(prop_add_listener(st.s, "k", &c, record_call, &hc), AFW_OK);
  // Listeners are added at the front, so hb sits between hc and ha and its neighbours must be
  // joined up again.
  ASSERT_EQ(prop_remove_listener(st.s, hb), AFW_OK);  // hc is the head
  ASSERT_EQ(prop_set_value(st.s, "k", 1), AFW_OK);
  EXPECT_EQ(a.names.size(), 1u);
  EXPECT_EQ(b.names.size(), 0u);
  EXPECT_EQ(c.names.size(), 1u);
  // Removing a handle twice is reported as a failure, here with other listeners still in the list
  // and at the end with none left.
  EXPECT_EQ(prop_remove_listener(st.s, hb), AFW_ERR_FAIL);
  ASSERT_EQ(prop_remove_listener(st.s, ha), AFW_OK);
  ASSERT_EQ(prop_remove_listener(st.s, hc), AFW_OK);
  EXPECT_EQ(prop_remove_listener(st.s, hc), AFW_ERR_FAIL);  // empty list
}

TEST(PropStore, EnumerationIsNewestFirst) {
  Store st;
  prop_enumeration e{};
  ASSERT_EQ(prop_enumerate(st.s, &e), AFW_OK);
  EXPECT_EQ(e.count, 0);
  EXPECT_EQ(e.items, nullptr);
  prop_set_value(st.s, "first", 1);
  prop_set_string(st.s, "second", "two");
  ASSERT_EQ(prop_enumerate(st.s, &e), AFW_OK);
  ASSERT_EQ(e.count, 2);
  EXPECT_STREQ(e.items[0].name, "second");
  EXPECT_EQ(e.items[0].kind, PROP_KIND_STRING);
  // For a string record the integer field carries the address of the text.
  EXPECT_STREQ(reinterpret_cast<const char*>(e.items[0].value), "two");
  EXPECT_STREQ(e.items[1].name, "first");
  EXPECT_EQ(e.items[1].value, 1);
}

TEST(PropStore, SerialisedListRoundTrips) {
  Store st;
  prop_set_string(st.s, "a", "bc");
  prop_set_value(st.s, "mpeg/mode", 3);
  prop_enumeration e{};
  ASSERT_EQ(prop_enumerate(st.s, &e), AFW_OK);
  // 4 bytes of count, 17 for the value record (kind 1, name length 2, name 9, ending 0, value 4)
  // and 10 for the string record (7 fixed bytes, 1 of name, 2 of text).
  ASSERT_EQ(prop_serialized_size(&e), 31);
  uint8_t bytes[31];
  ASSERT_EQ(prop_serialize(&e, bytes, sizeof bytes), 31);
  // Big-endian count and the value record's 32-bit value.
  EXPECT_EQ(bytes[3], 2);
  EXPECT_EQ(bytes[0] | bytes[1] | bytes[2], 0);
  EXPECT_EQ(bytes[4], 1);  // newest first: the value record
  // The name length is two bytes, high byte first: "mpeg/mode" has 9 characters.
  EXPECT_EQ(bytes[5] * 256 + bytes[6], 9);
  // The record starts at byte 4, its name at 7 and its value at 17, so byte 20 is the lowest byte
  // of the value.
  EXPECT_EQ(bytes[20], 3);

  // The area receives the array of triples as well as the texts, hence the alignment. The parsed
  // result points into it and is usable only while it lives.
  alignas(prop_triple) uint8_t area[256];
  prop_enumeration back{};
  ASSERT_EQ(prop_parse(bytes, sizeof bytes, &back, area, sizeof area), 31);
  ASSERT_EQ(back.count, 2);
  EXPECT_STREQ(back.items[0].name, "mpeg/mode");
  EXPECT_EQ(back.items[0].kind, PROP_KIND_VALUE);
  EXPECT_EQ(back.items[0].value, 3);
  EXPECT_STREQ(back.items[1].name, "a");
  EXPECT_EQ(back.items[1].kind, PROP_KIND_STRING);
  EXPECT_STREQ(reinterpret_cast<const char*>(back.items[1].value), "bc");
  // The names point into the caller's area.
  EXPECT_GE(reinterpret_cast<const uint8_t*>(back.items[0].name), area);
  EXPECT_LT(reinterpret_cast<const uint8_t*>(back.items[0].name), area + sizeof area);

  // One byte less than the 31 needed.
  uint8_t too_small[30];
  EXPECT_EQ(prop_serialize(&e, too_small, sizeof too_small), AFW_ERR_PARAM);

  // The smallest record, an empty name with an empty text, takes 7 bytes.
  Store least;
  ASSERT_EQ(prop_set_string(least.s, "", ""), AFW_OK);
  ASSERT_EQ(prop_enumerate(least.s, &e), AFW_OK);
  // 4 bytes of count and the 7 of the single record.
  ASSERT_EQ(prop_serialize(&e, bytes, sizeof bytes), 11);
  ASSERT_EQ(prop_parse(bytes, 11, &back, area, sizeof area), 11);
  ASSERT_EQ(back.count, 1);
  EXPECT_EQ(back.items[0].kind, PROP_KIND_STRING);
  EXPECT_STREQ(reinterpret_cast<const char*>(back.items[0].value), "");
}

TEST(PropStore, ParserRefusesMalformedOrOversizedInput) {
  Store st;
  prop_set_string(st.s, "name", "value");
  // Added last, so this record comes first in the bytes; the offsets in the damage table below
  // depend on that.
  prop_set_value(st.s, "v", -5);
  prop_enumeration e{};
  prop_enumerate(st.s, &e);
  const int32_t n = prop_serialized_size(&e);
  std::vector<uint8_t> good(static_cast<size_t>(n));
  ASSERT_EQ(prop_serialize(&e, good.data(), good.size()), n);

  alignas(prop_triple) uint8_t area[512];
  prop_enumeration out{};
  // Negative values survive as signed 32-bit words.
  ASSERT_EQ(prop_parse(good.data(), good.size(), &out, area, sizeof area), n);
  // The 32-bit word has to be sign-extended when it is widened to intptr_t; otherwise a 64-bit
  // build would give 4294967291.
  EXPECT_EQ(out.items[0].value, -5);

  // Every truncation is refused, never read past.
  for (size_t len = 0; len < good.size(); ++len) {
    // Copied into a vector of exactly this length, so that a memory checker can catch a read
    // beyond the cut. Length 0 is included, where data() may be null.
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(len));
    EXPECT_EQ(prop_parse(cut.data(), cut.size(), &out, area, sizeof area), AFW_ERR_PARAM) << len;
  }
  // The first record has its kind at byte 4, its name length at 5 and 6, "v" at 7 and the ending 0
  // at 8. 0x7F in byte 0 makes the count 0x7F000002, and 0xFF in byte 5 makes the name length
  // 0xFF01, or 65281.
  struct Case {
    const char* what;
    size_t at;
    uint8_t byte;
  } cases[] = {
      {"kind 2", 4, 2},
      {"huge count", 0, 0x7F},
      {"name length past the end", 5, 0xFF},
      {"missing 0 byte after name", 7 + 1, 'x'},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.at] = c.byte;
    EXPECT_EQ(prop_parse(bad.data(), bad.size(), &out, area, sizeof area), AFW_ERR_PARAM) << c.what;
  }
  // An output area too small for the triples or the texts.
  EXPECT_EQ(prop_parse(good.data(), good.size(), &out, area, 2 * sizeof(prop_triple)),
            AFW_ERR_PARAM);
  // The texts need 2 bytes for "v", 5 for "name" and 6 for "value", 13 in total. With 3 spare
  // bytes the first name fits and a later one does not, so the space must be checked for each
  // text.
  EXPECT_EQ(prop_parse(good.data(), good.size(), &out, area, 2 * sizeof(prop_triple) + 3),
            AFW_ERR_PARAM);
}

}  // namespace
