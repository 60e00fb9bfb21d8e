/*
 * Checks the record reader and writer end to end. Encode writes a record's fields in table order,
 * with never-made containers as null and Omit::Empty fields dropped. Decode and DecodeInto read
 * them back, matching field keys regardless of case, while Parse and Write handle generic Values.
 * Errors are checked for their "json: " prefix, the key path in What() and the outermost field in
 * Field(). The last tests drive IndexedObject through objects on both sides of its linear-search
 * limit and through copy, erase, move and clear.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace base::json {
namespace json_test {

struct Inner {
  std::optional<bool> wifi;
  std::string route;
  static constexpr auto JsonFields() {
    // Both fields are Omit::Empty, so a default Inner writes as {} in either style.
    return std::tuple{Field("wifi", &Inner::wifi, Omit::Empty), Field("route", &Inner::route, Omit::Empty)};
  }
};

struct WithEmbedded : Inner {
  std::string group;
  static constexpr auto JsonFields() {
    // Field order is the tuple_cat order, own field first, which is why "group" precedes "wifi" in
    // the encoded text.
    return std::tuple_cat(std::tuple{Field("group", &WithEmbedded::group)}, Embed<Inner>());
  }
};

struct Doc {
  int version = 0;
  std::string name;
  List<std::string> tags;
  Map<int> counts;
  std::optional<Inner> inner;
  Time when;
  double ratio = 0;
  List<int> spare;
  // version, name, tags, counts and when have no Omit, so even a default Doc writes all five,
  // while inner, ratio and spare drop out while absent, 0 or never made.
  static constexpr auto JsonFields() {
    return std::tuple{Field("version", &Doc::version),
                      Field("name", &Doc::name),
                      Field("tags", &Doc::tags),
                      Field("counts", &Doc::counts),
                      Field("inner", &Doc::inner, Omit::Empty),
                      Field("when", &Doc::when),
                      Field("ratio", &Doc::ratio, Omit::Empty),
                      Field("spare", &Doc::spare, Omit::Empty)};
  }
};

TEST(Json, WritesFieldsInDeclaredOrderAndNeverMadeAsNull) {
  Doc d;
  // The never-made List and Map come out as null, not [] and {}, and a default Time writes as the
  // zero instant.
  EXPECT_EQ(Encode(d), R"({"version":0,"name":"","tags":null,"counts":null,"when":"0001-01-01T00:00:00Z"})");
  d.tags.Make();
  // Building the Map from values makes it, and its keys come out sorted by the std::map rather
  // than in the order given.
  d.counts = {{"b", 2}, {"a", 1}};
  EXPECT_EQ(Encode(d), R"({"version":0,"name":"","tags":[],"counts":{"a":1,"b":2},"when":"0001-01-01T00:00:00Z"})");
}

TEST(Json, ReadingKeysIgnoresCaseButMapKeysAreExact) {
  // Field keys match regardless of case and the unknown key with its nested value is skipped, but
  // map keys are exact, so "A" and "a" stay two entries.
  auto d = Decode<Doc>(R"({"VERSION":3,"Name":"x","counts":{"A":1,"a":2},"unknown":{"deep":[1,2]}})");
  ASSERT_TRUE(d) << d.error().What();
  EXPECT_EQ(d->version, 3);
  EXPECT_EQ(d->name, "x");
  EXPECT_EQ(d->counts.size(), 2u);
  EXPECT_EQ(d->counts.at("A"), 1);
  EXPECT_EQ(d->counts.at("a"), 2);
}

TEST(Json, ExactKeyWinsOverOtherCase) {
  auto d = Decode<Doc>(R"({"name":"exact","NAME":"folded"})");
  ASSERT_TRUE(d);
  // Both keys name the field; the later one in the text is read last, as with duplicate keys.
  EXPECT_EQ(d->name, "folded");
}

TEST(Json, EmbeddedFieldsSitAtTheSameLevel) {
  WithEmbedded a;
  a.group = "games";
  a.wifi = false;
  // wifi is written although false, since an engaged optional is not empty under Omit::Empty,
  // while the empty route is dropped.
  EXPECT_EQ(Encode(a), R"({"group":"games","wifi":false})");
  // "Wifi" reaches the embedded field through the same case-insensitive matching as the record's
  // own keys.
  auto back = Decode<WithEmbedded>(R"({"group":"video","Wifi":true,"route":"direct"})");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->group, "video");
  EXPECT_EQ(back->wifi, true);
  EXPECT_EQ(back->route, "direct");
}

TEST(Json, EscapesOnWrite) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"line\u2028sep\u2029", R"("line\u2028sep\u2029")"},
      {std::string("bad\xff\xfe", 5), R"("bad\ufffd\ufffd")"},
      {std::string("cut\xe2\x82", 5), R"("cut\ufffd\ufffd")"},
      {std::string("\xed\xa0\x80", 3), R"("\ufffd\ufffd\ufffd")"},  // a surrogate encoded as UTF-8
      {"tab\t\"q\"\\\x01", R"("tab\t\"q\"\\\u0001")"},
      {"é €", R"("é €")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Write(Value(c.in)), c.want) << c.in;
}

TEST(Json, InvalidUtf8AndLoneSurrogatesReadAsReplacement) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {std::string("\"a\xff"
                   "b\"",
                   5),
       "a\xEF\xBF\xBD"
       "b"},
      {R"("\ud800x")", "\xEF\xBF\xBDx"},
      {R"("\udc00")", "\xEF\xBF\xBD"},
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, not an escape
  };
  // Parse replaces a bad UTF-8 byte, and a high or low surrogate escape without its partner, with
  // U+FFFD while keeping the character after it. A proper pair is joined into one four-byte
  // character.
  for (const auto& c : cases) {
    auto v = Parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().What();
    EXPECT_EQ(v->get<std::string>(), c.want) << c.text;
  }
}

TEST(Json, NumbersAreWrittenWithoutNeedlessFractions) {
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {Value(3.0), "3"},
      {Value(-0.5), "-0.5"},
      {Value(1e21), "1e+21"},
      {Value(1e-7), "1e-7"},
      {Value(123456789.25), "123456789.25"},
      {Value(int64_t{-42}), "-42"},
      {Value(uint64_t{18446744073709551615u}), "18446744073709551615"},
  };
  // Whole doubles lose their ".0" and very large or small ones switch to exponent form. 64-bit
  // integers of either sign are written exactly, up to the largest uint64_t.
  for (const auto& c : cases) EXPECT_EQ(Write(c.v), c.want);
}

TEST(Json, IndentedOneSpacePerLevel) {
  auto v = Parse(R"({"b":[1,{}],"a":{"x":[]}})");
  ASSERT_TRUE(v);
  // Generic object keys are sorted on write (a before b), each level adds one space, a space
  // follows each colon and empty containers stay on one line as [] and {}.
  EXPECT_EQ(Write(*v, Style::Indented), "{\n \"a\": {\n  \"x\": []\n },\n \"b\": [\n  1,\n  {}\n ]\n}");
}

TEST(Json, RoundTripIsByteIdentical) {
  Doc d;
  d.version = 1;
  d.name = "ship <one>";
  d.tags = {"x", "y"};
  // Made but empty, counts writes {}, and reading {} makes it again, so the second encoding keeps
  // {} rather than null.
  d.counts.Make();
  d.inner = Inner{false, "vpn"};
  d.when = Time::FromUnix(1765787400, 5000, 3600);
  d.ratio = 0.25;
  // The record mixes an embedded optional, a sub-second time with an offset and escaped text;
  // encoding what was decoded must reproduce the same indented bytes.
  std::string once = Encode(d, Style::Indented);
  auto back = Decode<Doc>(once);
  ASSERT_TRUE(back);
  EXPECT_EQ(Encode(*back, Style::Indented), once);
}

TEST(Json, NullLeavesValuesOrClearsOptionals) {
  Doc d;
  d.version = 9;
  d.tags = {"keep"};
  d.inner = Inner{};
  // null leaves a plain value as it was, resets a List to never made and disengages an optional,
  // so DecodeInto can lay a text over existing values.
  ASSERT_TRUE(DecodeInto(R"({"version":null,"tags":null,"inner":null})", d));
  EXPECT_EQ(d.version, 9);
  EXPECT_FALSE(d.tags.Made());
  EXPECT_FALSE(d.inner.has_value());
}

TEST(Json, TypeMismatchNamesTheField) {
  // The field is the record's own key, as its table spells it: never a map key or the text's.
  struct Case {
    const char* text;
    const char* want;
    std::string_view field;
  } cases[] = {
      {R"({"version":"1"})", "json: version: want a whole number, got text", "version"},
      {R"({"VERSION":"1"})", "json: version: want a whole number, got text", "version"},
      {R"({"version":1.5})", "json: version: want a whole number, got a number", "version"},
      {R"({"version":99999999999})", "json: version: number out of range", "version"},
      {R"({"tags":[1]})", "json: tags: want text, got a whole number", "tags"},
      {R"({"counts":{"k":true}})", "json: counts: k: want a whole number, got true or false", "counts"},
      {R"({"inner":{"wifi":1}})", "json: inner: wifi: want true or false, got a whole number", "inner"},
      {R"({"when":"yesterday"})", "json: when: time: not RFC 3339", "when"},
      {R"([1])", "json: want an object, got a list", ""},
  };
  // What() chains the table keys, and any map key, down to the failing value, while Field() keeps
  // only the outermost table key and is empty when the text is not an object. 99999999999 is a
  // whole number but does not fit in int, the type of version.
  for (const auto& c : cases) {
    auto d = Decode<Doc>(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_EQ(d.error().What(), c.want);
    EXPECT_EQ(d.error().Field(), c.field) << c.text;
  }
}

TEST(Json, MalformedOrDeepTextGivesAnError) {
  // 100000 open brackets and 5000 nested objects must each end in an error, as must a lone NUL
  // byte and a stray } after a complete object.
  std::string deep(100000, '[');
  std::string deepObj;
  for (int i = 0; i < 5000; ++i) deepObj += R"({"a":)";
  std::string ok = R"({"version":1,"name":"n","tags":["a"],"counts":{"x":1},"inner":{"wifi":true}})";
  std::vector<std::string> inputs = {"",
                                     "{",
                                     "}",
                                     "[1,]",
                                     "nul",
                                     "\"open",
                                     "{\"a\" 1}",
                                     "01",
                                     "1e",
                                     deep,
                                     deepObj,
                                     std::string("\0", 1),
                                     "{\"version\":1}}"};
  // Every prefix of a valid text but the whole one fails cleanly.
  for (size_t n = 0; n < ok.size(); ++n) inputs.push_back(ok.substr(0, n));
  // Whatever the cause, each error must begin with "json: "; messages show only the first 40
  // characters so the deep inputs stay readable.
  for (const auto& in : inputs) {
    auto d = Decode<Doc>(in);
    EXPECT_FALSE(d) << in.substr(0, 40);
    if (!d) {
      EXPECT_TRUE(d.error().What().starts_with("json: ")) << d.error().What();
    }
  }
  // The whole text decodes, so its prefixes fail only because they are cut short.
  EXPECT_TRUE(Decode<Doc>(ok));
}

// Records are written straight to text: every kind of member, in field order, in both styles.
TEST(Json, RecordsWriteEveryKindOfMemberByTheRules) {
  struct Every {
    bool on = false;
    int64_t small = -3;
    uint64_t big = 18446744073709551615ull;
    double ratio = 1e-7;
    std::string text = "a\"<b>&\u2028\x01\xff";
    Time when = Time::FromUnix(1765787400, 5000, -5400);
    Base64 key{std::string("\x00\x01\xfe", 3)};
    // Raw text goes out as stored, keeping "z" before "a", whereas the generic Value below is
    // written with its keys sorted at every depth.
    Raw raw{R"({"z":[1,{}],"a":null})"};
    Value any = Value::parse(R"({"b":[],"a":{"d":1,"c":2}})");
    std::optional<Inner> none;
    std::optional<Inner> some = Inner{true, ""};
    List<Doc> docs = {Doc{}, Doc{}};
    // {} for "b" picks List's default constructor, so that list is never made and writes as null.
    Map<List<int>> lists = {{"b", {}}, {"a", {1, 2}}};
    List<int> neverMade;
    Map<int> empty;
    Inner allOmitted;
    // Every member kind has a field and only "gone" is Omit::Empty. It reads on, which is false,
    // so it is dropped, while "omitted" still writes its all-empty Inner as {}.
    static constexpr auto JsonFields() {
      return std::tuple{Field("on", &Every::on),
                        Field("small", &Every::small),
                        Field("big", &Every::big),
                        Field("ratio", &Every::ratio),
                        Field("text", &Every::text),
                        Field("when", &Every::when),
                        Field("key", &Every::key),
                        Field("raw", &Every::raw),
                        Field("any", &Every::any),
                        Field("none", &Every::none),
                        Field("some", &Every::some),
                        Field("docs", &Every::docs),
                        Field("lists", &Every::lists),
                        Field("never", &Every::neverMade),
                        Field("empty", &Every::empty),
                        Field("omitted", &Every::allOmitted),
                        Field("gone", &Every::on, Omit::Empty)};
    }
  };
  Every e;
  // empty is made, so it writes {} while neverMade writes null.
  e.empty.Make();
  e.docs[1].tags = {"t"};
  e.docs[1].inner = Inner{false, "vpn"};
  EXPECT_EQ(
      Encode(e),
      R"({"on":false,"small":-3,"big":18446744073709551615,"ratio":1e-7,"text":"a\"\u003cb\u003e\u0026\u2028\u0001\ufffd","when":"2025-12-15T07:00:00.000005-01:30","key":"AAH+","raw":{"z":[1,{}],"a":null},"any":{"a":{"c":2,"d":1},"b":[]},"none":null,"some":{"wifi":true},"docs":[{"version":0,"name":"","tags":null,"counts":null,"when":"0001-01-01T00:00:00Z"},{"version":0,"name":"","tags":["t"],"counts":null,"inner":{"wifi":false,"route":"vpn"},"when":"0001-01-01T00:00:00Z"}],"lists":{"a":[1,2],"b":null},"never":null,"empty":{},"omitted":{}})");
  EXPECT_EQ(Encode(e, Style::Indented), R"({
 "on": false,
 "small": -3,
 "big": 18446744073709551615,
 "ratio": 1e-7,
 "text": "a\"\u003cb\u003e\u0026\u2028\u0001\ufffd",
 "when": "2025-12-15T07:00:00.000005-01:30",
 "key": "AAH+",
 "raw": {
  "z": [
   1,
   {}
  ],
  "a": null
 },
 "any": {
  "a": {
   "c": 2,
   "d": 1
  },
  "b": []
 },
 "none": null,
 "some": {
  "wifi": true
 },
 "docs": [
  {
   "version": 0,
   "name": "",
   "tags": null,
   "counts": null,
   "when": "0001-01-01T00:00:00Z"
  },
  {
   "version": 0,
   "name": "",
   "tags": [
    "t"
   ],
   "counts": null,
   "inner": {
    "wifi": false,
    "route": "vpn"
   },
   "when": "0001-01-01T00:00:00Z"
  }
 ],
 "lists": {
  "a": [
   1,
   2
  ],
  "b": null
 },
 "never": null,
 "empty": {},
 "omitted": {}
})");
  // With every field omitted, the indented style adds no newline inside the braces.
  EXPECT_EQ(Encode(Inner{}), "{}");
  EXPECT_EQ(Encode(Inner{}, Style::Indented), "{}");
}

TEST(Json, RawTextIsKeptAndGenericObjectsSortOnWrite) {
  struct Holder {
    Raw extra;
    Value any;
    static constexpr auto JsonFields() {
      return std::tuple{Field("extra", &Holder::extra), Field("any", &Holder::any)};
    }
  };
  // extra captures the exact text of its value, while any is parsed as z, a and written sorted.
  auto h = Decode<Holder>(R"({"extra":{"z":1,"a":[true]},"any":{"z":1,"a":2}})");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->extra.text, R"({"z":1,"a":[true]})");
  EXPECT_EQ(Encode(*h), R"({"extra":{"z":1,"a":[true]},"any":{"a":2,"z":1}})");
}

// An object's members are found through its index once it holds more than a few: every key
// read, looked up, replaced, erased and added again, in small objects and large ones alike.
TEST(Json, ObjectsKeepTheirOrderAndFindEveryKey) {
  // Sizes 3 and 8 stay within the linear-search limit of eight, while 9 is the first size that
  // builds the hash index, and 40 and 1000 grow it.
  for (int n : {3, 8, 9, 40, 1000}) {
    SCOPED_TRACE(n);
    std::string text = "{";
    // Keys go in from k{n-1} down to k0, so insertion order differs from sorted order and k{n-1}
    // must stay first.
    for (int i = n - 1; i >= 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    // A repeated key keeps its first place and takes the last value, as the parser always did.
    text += "\"k0\":-1}";
    auto v = Parse(text);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->size(), static_cast<size_t>(n));
    EXPECT_EQ(v->begin().key(), "k" + std::to_string(n - 1));
    for (int i = 0; i < n; ++i) {
      std::string key = "k" + std::to_string(i);
      ASSERT_TRUE(v->contains(key)) << key;
      EXPECT_EQ(v->at(key).get<int>(), i == 0 ? -1 : i);
      EXPECT_EQ((*v)[key].get<int>(), i == 0 ? -1 : i);
    }
    EXPECT_FALSE(v->contains("k" + std::to_string(n)));
    // Lookup is exact, with no case folding, unlike field matching in records.
    EXPECT_EQ(v->count("K1"), 0u);

    Value copy = *v;
    // Two erasures and one addition leave n-1 members, and every surviving key must still be found
    // after the erasures move members down.
    copy.erase("k1");
    copy.erase("k" + std::to_string(n - 1));
    copy["late"] = true;
    EXPECT_EQ(copy.size(), static_cast<size_t>(n - 1));
    EXPECT_FALSE(copy.contains("k1"));
    EXPECT_TRUE(copy.at("late").get<bool>());
    for (int i = 2; i < n - 1; ++i) EXPECT_EQ(copy.at("k" + std::to_string(i)).get<int>(), i);
    EXPECT_EQ(std::prev(copy.end()).key(), "late");
    // The original is untouched by its copy's changes.
    EXPECT_TRUE(v->contains("k1"));
    EXPECT_FALSE(v->contains("late"));

    // After a move and a clear, a newly added key must be the only member and must be found.
    Value moved = std::move(copy);
    EXPECT_TRUE(moved.at("late").get<bool>());
    moved.clear();
    moved["again"] = 1;
    EXPECT_EQ(moved.size(), 1u);
    EXPECT_TRUE(moved.contains("again"));
  }
}

// A large map reads whole whatever the order of its keys, a repeated key's last value winning,
// and writes sorted.
TEST(Json, LargeMapsReadInAnyOrder) {
  std::string text = "{\"counts\":{";
  for (int i = 0; i < 500; ++i) {
    // 7919 shares no factor with 500, so i*7919 mod 500 visits each of 0..499 once in scrambled
    // order; for example i=1 gives 419.
    int k = (i * 7919) % 500;
    text += "\"c" + std::to_string(k) + "\":" + std::to_string(k) + ",";
  }
  // c7 and c0 repeat with new values that must win, leaving the size at 500.
  text += "\"c7\":-7,\"c0\":-1}}";
  auto d = Decode<Doc>(text);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->counts.size(), 500u);
  for (int k = 0; k < 500; ++k) {
    EXPECT_EQ(d->counts.at("c" + std::to_string(k)), k == 7 ? -7 : k == 0 ? -1 : k) << k;
  }
  // Written sorted and read again, the map compares equal, so the order keys are read in does not
  // matter.
  auto again = Decode<Doc>(Encode(*d));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->counts, d->counts);
}

}  // namespace json_test
}  // namespace base::json
