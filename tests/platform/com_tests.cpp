// The COM subset: strings, VARIANT conversions, GUID texts, the
// registration store, dispatch by id and connection points.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/event_sink.h"
#include "platform/com.h"
#include "support/support.h"

namespace {

// A path in a fresh folder that is removed when the process ends.
std::string TempPath(const char* name) {
  // Static storage keeps each folder until exit, so a path handed to a test stays usable after
  // this returns. Each call makes its own folder, which keeps the store of one test out of
  // another's.
  static std::vector<std::unique_ptr<testsupport::TempDir>> dirs;
  dirs.push_back(std::make_unique<testsupport::TempDir>("cvcom"));
  return dirs.back()->File(name);
}

// The empty string has to give a real, non-null BSTR of length 0. Lengths count UTF-16 units, not
// bytes or characters: the note U+1F3B5 takes four bytes in UTF-8 but two units, so that text is 9
// bytes long and has a length of 7.
TEST(Bstr, RoundTripsUtf8AndKeepsItsLength) {
  const std::string texts[] = {"", "Corvane", "Grüße", "\xF0\x9F\x8E\xB5 song", "a\tb"};
  for (const std::string& t : texts) {
    BSTR b = BstrFromUtf8(t);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Utf8FromBstr(b), t);
    EXPECT_EQ(SysStringLen(b), Utf16FromUtf8(t).size());
    SysFreeString(b);
  }
  // A stray continuation byte becomes one replacement character.
  EXPECT_EQ(Utf16FromUtf8("a\x80z"), std::u16string(u"a\uFFFDz"));
  // A null BSTR reads as a string of length zero, and freeing it is allowed.
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
}

// One conversion and its expected outcome. The source is made by a function, so each row builds a
// fresh VARIANT that the loop then owns and clears. Only the field matching the target type is
// compared, and none of them when hr is a failure.
struct ChangeCase {
  VARIANT (*make)();
  VARTYPE to;
  HRESULT hr;
  LONG asLong;
  double asDouble;
  const char* asText;
};

// The source without a value, which converts to 0 as a number and to an empty text as a string.
VARIANT Empty() {
  VARIANT v;
  VariantInit(&v);
  return v;
}

// Ties round to the even neighbour, so 2.5 gives 2 and 3.5 gives 4, while -1.6 goes to the
// nearest, -2. 3e9 lies above the VT_I4 maximum of 2147483647 and is an overflow, not a wrapped
// number. Blanks around a decimal number are accepted; empty text and hexadecimal notation are
// type mismatches.
TEST(Variant, ChangeTypeFollowsTheUsualCoercions) {
  const ChangeCase cases[] = {
      {[] { return VariantFromDouble(2.5); }, VT_I4, S_OK, 2, 0, nullptr},  // half to even
      {[] { return VariantFromDouble(3.5); }, VT_I4, S_OK, 4, 0, nullptr},
      {[] { return VariantFromDouble(-1.6); }, VT_I4, S_OK, -2, 0, nullptr},
      {[] { return VariantFromDouble(3e9); }, VT_I4, DISP_E_OVERFLOW, 0, 0, nullptr},
      {[] { return VariantFromUtf8(" 42 "); }, VT_I4, S_OK, 42, 0, nullptr},
      {[] { return VariantFromUtf8("-7"); }, VT_I4, S_OK, -7, 0, nullptr},
      {[] { return VariantFromUtf8("abc"); }, VT_I4, DISP_E_TYPEMISMATCH, 0, 0, nullptr},
      {[] { return VariantFromUtf8(""); }, VT_I4, DISP_E_TYPEMISMATCH, 0, 0, nullptr},
      {[] { return VariantFromUtf8("0x10"); }, VT_I4, DISP_E_TYPEMISMATCH, 0, 0, nullptr},
      {[] { return VariantFromUtf8("1.25"); }, VT_R8, S_OK, 0, 1.25, nullptr},
      {[] { return VariantFromLong(12); }, VT_R8, S_OK, 0, 12.0, nullptr},
      {[] { return VariantFromLong(-3); }, VT_BSTR, S_OK, 0, 0, "-3"},
      {[] { return VariantFromDouble(0.5); }, VT_BSTR, S_OK, 0, 0, "0.5"},
      {Empty, VT_I4, S_OK, 0, 0, nullptr},
      {Empty, VT_BSTR, S_OK, 0, 0, ""},
  };
  for (const ChangeCase& c : cases) {
    VARIANT src = c.make();
    VARIANT dst;
    // Starting from VT_EMPTY lets the failure branch see whether a refused conversion wrote to the
    // target.
    VariantInit(&dst);
    const HRESULT hr = VariantChangeType(&dst, &src, 0, c.to);
    // A plain expectation, so a wrong row is reported with its target type and the loop still goes
    // on to clear both variants.
    EXPECT_EQ(hr, c.hr) << "to " << c.to;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(dst.vt, c.to);
      if (c.to == VT_I4) {
        EXPECT_EQ(dst.lVal, c.asLong);
      } else if (c.to == VT_R8) {
        EXPECT_DOUBLE_EQ(dst.dblVal, c.asDouble);
      } else if (c.to == VT_BSTR) {
        EXPECT_EQ(Utf8FromBstr(dst.bstrVal), c.asText);
      }
    } else {
      EXPECT_EQ(dst.vt, VT_EMPTY);  // the target is left untouched
    }
    // The conversion leaves the source intact, so for a text source both variants need clearing.
    VariantClear(&dst);
    VariantClear(&src);
  }
}

// Source and destination are the same variant here, so the text must be read before the number
// takes its place.
TEST(Variant, ChangeTypeInPlaceFreesTheOldText) {
  VARIANT v = VariantFromUtf8("17");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 17);
  VARIANT bad;
  VariantInit(&bad);
  // A type tag outside the supported kinds. Both conversion and clearing must report it instead of
  // treating the contents as a known kind.
  bad.vt = 77;
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(VariantChangeType(&out, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

// Text is written in upper case but read in either case. The refused texts are, in order: empty,
// without braces, with a G that is no hex digit, with the last hyphen one place late, and with one
// digit too many.
TEST(Guid, TextRoundTripAndRefusals) {
  // The eight trailing bytes are split two and six in the text: A8 44 becomes the fourth group,
  // A844, and the rest becomes 0080AE000001.
  const GUID g = {0xDA49B766, 0x8472, 0x11D5, {0xA8, 0x44, 0x00, 0x80, 0xAE, 0x00, 0x00, 0x01}};
  EXPECT_EQ(GuidToString(g), "{DA49B766-8472-11D5-A844-0080AE000001}");
  GUID back{};
  ASSERT_TRUE(GuidFromString("{da49b766-8472-11d5-a844-0080ae000001}", &back));
  EXPECT_EQ(back, g);
  for (const char* bad : {"", "DA49B766-8472-11D5-A844-0080AE000001",
                          "{DA49B766-8472-11D5-A844-0080AE00000G}",
                          "{DA49B766-8472-11D5-A8440-080AE000001}",
                          "{DA49B766-8472-11D5-A844-0080AE0000011}"}) {
    EXPECT_FALSE(GuidFromString(bad, &back)) << bad;
  }
}

TEST(RegistrationStore, SetGetDeleteTreeIgnoringCase) {
  // The store file lies two folders down, and the test itself creates neither of them before the
  // first set.
  platform::SetRegistryPath(TempPath("sub/dir/registry"));
  EXPECT_TRUE(RegStoreSet("CLSID\\{X}", "Control"));
  EXPECT_TRUE(RegStoreSet("CLSID\\{X}\\InprocServer32", "CORVANE.OCX"));
  // This key begins with the same characters as the tree deleted below but is not under it.
  // Deletion has to match whole path steps, because a bare prefix match would remove this entry
  // too.
  EXPECT_TRUE(RegStoreSet("CLSID\\{X}2", "other"));
  std::string v;
  ASSERT_TRUE(RegStoreGet("clsid\\{x}\\inprocserver32", &v));
  EXPECT_EQ(v, "CORVANE.OCX");
  EXPECT_TRUE(RegStoreDeleteTree("CLSID\\{X}"));
  EXPECT_FALSE(RegStoreGet("CLSID\\{X}", &v));
  EXPECT_FALSE(RegStoreGet("CLSID\\{X}\\InprocServer32", &v));
  EXPECT_TRUE(RegStoreGet("CLSID\\{X}2", &v));  // a sibling with a longer name stays
  // Values may not break the line format.
  EXPECT_FALSE(RegStoreSet("Key", "two\nlines"));
  EXPECT_FALSE(RegStoreSet("a=b", "x"));
  // The refused prefix also ignores case: CLSID blocks clsid\{Y}, while keys elsewhere can still
  // be written.
  platform::SetRegistryRefusedPrefix("CLSID");
  EXPECT_FALSE(RegStoreSet("clsid\\{Y}", "refused"));
  EXPECT_TRUE(RegStoreSet("TypeLib\\{Y}", "fine"));
  // The prefix and the path are set for the whole process, so both are put back before the next
  // test runs.
  platform::SetRegistryRefusedPrefix("");
  platform::SetRegistryPath("");
}

// Folders cannot be created under /proc even by root, so the failure does not depend on which user
// runs the tests.
TEST(RegistrationStore, UnwritableLocationFails) {
  platform::SetRegistryPath("/proc/no-such-dir/registry");
  EXPECT_FALSE(RegStoreSet("A", "b"));
  std::string v;
  EXPECT_FALSE(RegStoreGet("A", &v));
  platform::SetRegistryPath("");
}

// A small automation object over a description: Add(a, b) and a Name property.
class Calc final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID iid, void** o) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *o = this;
      // Handed out without AddRef, since the count of this object is a constant.
      return S_OK;
    }
    *o = nullptr;
    return E_NOINTERFACE;
  }
  // The object lives on the stack of a test, so the count is fixed at 1 and Release must not
  // delete anything.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 1;
    return S_OK;
  }
  // The caller receives the type info and has to release it.
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    *info = CreateTypeInfo(&Desc());
    return S_OK;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT n, LCID, DISPID* ids) override {
    return DispatchGetIDsOfNames(Desc(), names, n, ids);
  }
  // DispatchInvoke checks the id, flags, argument count and types against Desc() first. The
  // handler therefore sees only accepted calls, with arguments already converted and in declared
  // order: args[0] is a, although DISPPARAMS stores the last argument first.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* r, EXCEPINFO* e,
                 UINT* argErr) override {
    return DispatchInvoke(Desc(), id, flags, p, r, e, argErr,
                          [this](const InvokeCall& c, VARIANT* out) -> HRESULT {
                            if (c.member->id == 1) {
                              // Anything other than a put is a read here, because a method call on
                              // a property is refused before the handler runs.
                              if (c.flags == DISPATCH_PROPERTYPUT) {
                                name = Utf8FromBstr(c.args[0].bstrVal);
                              } else {
                                *out = VariantFromUtf8(name);
                              }
                              return S_OK;
                            }
                            if (c.member->id == 2) {
                              // First minus second shows the argument order.
                              *out = VariantFromLong(c.args[0].lVal - c.args[1].lVal);
                              return S_OK;
                            }
                            // Reached by id 3, as unknown ids do not get this far. The exception
                            // must come back to the caller as DISP_E_EXCEPTION.
                            throw std::runtime_error("boom");
                          });
  }
  // The one table behind name lookup, type info and Invoke; a new member needs an entry here and a
  // branch in the handler. Being static, it outlives each Calc and the type info made from its
  // address.
  static const InterfaceDesc& Desc() {
    static const InterfaceDesc d{"ICalc",
                                 IID_NULL,
                                 {{1, "Name", MemberKind::Property, VT_BSTR, {}, {}},
                                  {2, "Sub", MemberKind::Method, VT_I4, {VT_I4, VT_I4},
                                   {"a", "b"}},
                                  {3, "Throw", MemberKind::Method, VT_EMPTY, {}, {}}}};
    return d;
  }
  std::string name;
};

// The text "10" becomes 10 and 3.0 becomes 3, so Sub returns 7. Swapped arguments would give -7,
// which is why a subtraction is used.
TEST(Dispatch, InvokeConvertsArgumentsInCallOrder) {
  Calc calc;
  VARIANT r;
  VariantInit(&r);
  VARIANT a = VariantFromUtf8("10");  // converted to VT_I4
  VARIANT b = VariantFromDouble(3.0);
  ASSERT_EQ(InvokeById(&calc, 2, DISPATCH_METHOD, {a, b}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_I4);
  EXPECT_EQ(r.lVal, 7);
  VariantClear(&a);

  VARIANT n = VariantFromUtf8("disc");
  ASSERT_EQ(InvokeById(&calc, 1, DISPATCH_PROPERTYPUT, {n}, nullptr), S_OK);
  VariantClear(&n);
  // r still holds the number from the call above. A number owns no memory, so r can be reused
  // without clearing.
  ASSERT_EQ(InvokeById(&calc, 1, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(Utf8FromBstr(r.bstrVal), "disc");
  VariantClear(&r);
}

// Each refusal has its own code: an undescribed id or the wrong kind of access is a missing
// member, a wrong number of arguments is a bad count, and text that is no number is a type
// mismatch. Property reads take no arguments.
TEST(Dispatch, InvokeRefusesBadCalls) {
  Calc calc;
  VARIANT one = VariantFromLong(1);
  VARIANT text = VariantFromUtf8("x");
  struct Case {
    DISPID id;
    WORD flags;
    std::vector<VARIANT> args;
    HRESULT hr;
  } cases[] = {
      {9, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {2, DISPATCH_METHOD, {one}, DISP_E_BADPARAMCOUNT},
      {2, DISPATCH_METHOD, {one, text}, DISP_E_TYPEMISMATCH},
      {2, DISPATCH_PROPERTYGET, {}, DISP_E_MEMBERNOTFOUND},
      {1, DISPATCH_PROPERTYGET, {one}, DISP_E_BADPARAMCOUNT},
      {1, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND},
      {3, DISPATCH_METHOD, {}, DISP_E_EXCEPTION},  // no C++ exception leaves Invoke
  };
  for (Case& c : cases) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(InvokeById(&calc, c.id, c.flags, c.args, &r), c.hr) << c.id;
    VariantClear(&r);
  }
  // The argument error index counts from the last argument.
  VARIANT packed[2] = {text, one};  // Sub(1, "x")
  // The array runs backwards: packed[0] is b, the text "x", and packed[1] is a, the number 1. The
  // bad argument is thus reported at index 0.
  DISPPARAMS p{packed, nullptr, 2, 0};
  // Starts at a value no valid index could have here, so the check below proves that it was
  // written.
  UINT argErr = 99;
  EXPECT_EQ(calc.Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &p, nullptr, nullptr, &argErr),
            DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 0u);
  // Claims two arguments but has no array, which must be refused before any element is read.
  DISPPARAMS broken{nullptr, nullptr, 2, 0};
  EXPECT_EQ(calc.Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &broken, nullptr, nullptr, nullptr),
            E_INVALIDARG);
  // The text appears in a case and in packed, but it is cleared once, here, after its last use.
  VariantClear(&text);
}

TEST(Dispatch, TypeInfoAnswersNamesAndIds) {
  Calc calc;
  ITypeInfo* info = nullptr;
  ASSERT_EQ(calc.GetTypeInfo(0, 0, &info), S_OK);
  BSTR names[4] = {};
  UINT got = 0;
  // The member name comes first, then its parameters: "Sub", "a" and "b" fill three of the four
  // slots.
  ASSERT_EQ(info->GetNames(2, names, 4, &got), S_OK);
  ASSERT_EQ(got, 3u);
  EXPECT_EQ(Utf8FromBstr(names[0]), "Sub");
  EXPECT_EQ(Utf8FromBstr(names[2]), "b");
  // The caller owns the returned strings, and only the first got entries were filled.
  for (UINT i = 0; i < got; ++i) SysFreeString(names[i]);
  EXPECT_EQ(info->GetNames(42, names, 4, &got), TYPE_E_ELEMENTNOTFOUND);
  // The lookup takes pointers to writable characters, hence strings with their own storage instead
  // of literals.
  std::u16string sub = u"sUB", bogus = u"Nope";
  LPOLESTR q[1] = {sub.data()};
  MEMBERID id = 0;
  EXPECT_EQ(info->GetIDsOfNames(q, 1, &id), S_OK);
  EXPECT_EQ(id, 2);
  q[0] = bogus.data();
  EXPECT_EQ(info->GetIDsOfNames(q, 1, &id), DISP_E_UNKNOWNNAME);
  // The failed lookup replaces the 2 left by the previous one, so a stale id cannot be mistaken
  // for an answer.
  EXPECT_EQ(id, DISPID_UNKNOWN);
  info->Release();
}

class Owner final : public IConnectionPointContainer {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT FindConnectionPoint(REFIID, IConnectionPoint**) override { return E_NOTIMPL; }
};

// The connection holds exactly one reference on the sink, from Advise until Unadvise. After that
// the cookie is dead, a second Unadvise fails, and firing reaches nobody, so the call count stays
// at 2.
TEST(ConnectionPoints, AdviseFireUnadvise) {
  Owner owner;
  const IID events = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  ConnectionPoint cp(&owner, &owner, events);
  RecordingSink sink;
  DWORD cookie = 0;
  ASSERT_EQ(cp.Advise(&sink, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(sink.refs, 1u);
  cp.Fire(1, {VariantFromDouble(42.5)});
  cp.Fire(2, {VariantFromDouble(3.0)});
  ASSERT_EQ(sink.calls.size(), 2u);
  EXPECT_EQ(sink.calls[0], std::make_pair(DISPID(1), 42.5));
  EXPECT_EQ(sink.calls[1].first, 2);
  EXPECT_EQ(cp.Unadvise(cookie), S_OK);
  EXPECT_EQ(cp.Unadvise(cookie), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(sink.refs, 0u);
  cp.Fire(1, {VariantFromDouble(1.0)});
  EXPECT_EQ(sink.calls.size(), 2u);
  IID got{};
  EXPECT_EQ(cp.GetConnectionInterface(&got), S_OK);
  EXPECT_EQ(got, events);
  DWORD c2 = 5;
  // A null sink is refused and the cookie is overwritten with 0, a value a successful Advise does
  // not return here.
  EXPECT_EQ(cp.Advise(nullptr, &c2), E_POINTER);
  EXPECT_EQ(c2, 0u);
}

TEST(ObjectCreation, UnregisteredClassAndMissingModule) {
  platform::SetRegistryPath(TempPath("registry"));
  const CLSID clsid = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // A non-null start value shows that a failed creation resets the pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &object),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(object, nullptr);
  // Registering a module that does not exist moves the failure one step on: the class is now
  // found, but its library is not.
  ASSERT_TRUE(RegStoreSet("CLSID\\" + GuidToString(clsid) + "\\InprocServer32", "NOSUCH.OCX"));
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &object),
            CO_E_DLLNOTFOUND);
  std::u16string prog = u"No.Such.1";
  CLSID out{};
  EXPECT_EQ(CLSIDFromProgID(prog.c_str(), &out), REGDB_E_CLASSNOTREG);
  platform::SetRegistryPath("");
}

}  // namespace
