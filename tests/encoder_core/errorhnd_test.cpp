// Error records: chains, traces, the out-of-memory record, fatal errors and
// the aligned allocator.
#include "encoder/core/errorhnd/errorhnd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {
// Restores the allocator after a test that makes it fail.
struct AllocFailure {
  // The argument is the number of allocations that still succeed before one fails: 0 makes the
  // very next one fail. The destructor passes -1, which switches the failure off again.
  explicit AllocFailure(int32_t successes) { SetAlignedAllocFailure(successes); }
  ~AllocFailure() { SetAlignedAllocFailure(-1); }
};
}  // namespace

TEST(ErrorRecords, ChainReadsFromTheOriginOutward) {
  ErrorInfo* e = CreateError("core/quant/enc/l3/loopmain", 17, "AdvanceLoop", "value %d of %s", 42, "mol");
  ASSERT_NE(e, nullptr);
  // The head comes back unchanged, so a caller can return the result directly; the new record is
  // appended at the tail.
  EXPECT_EQ(AddErrorTrace("core/psych/enc/l3/psymain", 30, nullptr, e), e);
  EXPECT_EQ(AddErrorTrace("wrappers/enc/l3/encifc", 99, "CreateEncoder", e), e);
  EXPECT_STREQ(e->file, "loopmain");
  EXPECT_EQ(e->line, 17);
  EXPECT_STREQ(e->context, "AdvanceLoop");
  EXPECT_STREQ(e->message, "value 42 of mol");
  ASSERT_NE(e->next, nullptr);
  EXPECT_STREQ(e->next->file, "psymain");
  EXPECT_EQ(e->next->line, 30);
  // A null context stays null, and a trace record carries no message, so readers of a chain must
  // expect both.
  EXPECT_EQ(e->next->context, nullptr);
  EXPECT_EQ(e->next->message, nullptr);
  ASSERT_NE(e->next->next, nullptr);
  EXPECT_STREQ(e->next->next->file, "encifc");
  EXPECT_STREQ(e->next->next->context, "CreateEncoder");
  EXPECT_EQ(e->next->next->next, nullptr);
  DeleteError(e);
}

TEST(ErrorRecords, FileTextsAreStoredFromAfterTheLastSlash) {
  struct {
    const char* file;
    const char* stored;
  } cases[] = {{"a/b/c.cpp", "c.cpp"}, {"plain", "plain"}, {"/lead", "lead"}, {"tail/", ""}};
  // Both ways of making a record are tried with each text, since each stores its own file name.
  for (const auto& c : cases) {
    ErrorInfo* e = CreateError(c.file, 1, nullptr, "x");
    EXPECT_STREQ(e->file, c.stored) << c.file;
    AddErrorTrace(c.file, 2, nullptr, e);
    EXPECT_STREQ(e->next->file, c.stored) << c.file;
    DeleteError(e);
  }
}

TEST(ErrorRecords, SuccessStaysSuccessAndAllocatesNothing) {
  AllocFailure next(0);  // an allocation would fail and show
  // A null chain passes through as null, so a caller can add its trace without first testing for
  // success.
  EXPECT_EQ(AddErrorTrace("m", 1, "c", nullptr), nullptr);
  DeleteError(nullptr);
  EXPECT_EQ(AlignedAlloc(8), nullptr);  // still armed: nothing was allocated
}

TEST(ErrorRecords, LongMessagesAreCutTo199Characters) {
  const std::string longText(500, 'x');
  // The long text goes in through the format, so the limit applies to the formatted result.
  ErrorInfo* e = CreateError("m", 1, nullptr, "%s", longText.c_str());
  EXPECT_EQ(std::string(e->message), longText.substr(0, 199));
  DeleteError(e);
}

TEST(ErrorRecords, OutOfMemoryNeverLosesTheError) {
  const ErrorInfo* oom = OutOfMemoryError();
  EXPECT_STREQ(oom->file, "errorhnd");
  EXPECT_EQ(oom->line, 0);
  EXPECT_STREQ(oom->context, "error()");
  EXPECT_STREQ(oom->message, "errorhnd: the error handler has run out of memory");
  EXPECT_EQ(oom->next, nullptr);

  // Each of the record's four allocations failing gives the static record.
  for (int32_t ok = 0; ok < 4; ++ok) {
    // ok = 0 makes the first allocation fail and ok = 3 the fourth. A context is given so that its
    // copy is among the four.
    ErrorInfo* e;
    {
      // The inner scope ends the forced failure before the result is inspected and deleted.
      AllocFailure fail(ok);
      e = CreateError("m", 1, "ctx", "boom");
    }
    EXPECT_EQ(e, oom) << ok;
    DeleteError(e);  // left alone
  }
  // The static record is never extended.
  ErrorInfo* same = AddErrorTrace("m", 2, nullptr, const_cast<ErrorInfo*>(oom));
  EXPECT_EQ(same, oom);
  // The record is shared by every out-of-memory error, so a trace linked to it would turn up in
  // unrelated later ones.
  EXPECT_EQ(oom->next, nullptr);

  // A trace record that cannot be made leaves the chain as it was.
  // A trace record that cannot be made (the record, or its file text)
  // leaves the chain as it was.
  for (int32_t ok = 0; ok < 2; ++ok) {
    // Made before the failure is armed, so that the count applies to the trace's allocations
    // alone.
    ErrorInfo* e = CreateError("m", 1, nullptr, "boom");
    {
      AllocFailure fail(ok);
      EXPECT_EQ(AddErrorTrace("n", 2, nullptr, e), e);
    }
    // With ok = 1 the record itself was allocated but its file text was not; such a half-built
    // record must not be linked.
    EXPECT_EQ(e->next, nullptr);
    EXPECT_STREQ(e->message, "boom");
    DeleteError(e);
  }
}

TEST(ErrorRecords, FatalErrorReportsAndEndsWithCode20) {
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. The text
  // is a regular expression matched against the child's stderr.
  EXPECT_EXIT(FatalError("impossible window", "core/psych/enc/l3/calcwindow", 12), ::testing::ExitedWithCode(20),
              "\a##########\nfatal error: impossible window in file core/psych/enc/l3/calcwindow, 12\n"
              "This is a program design failure - Aborting.\n##########\n");
}

TEST(AlignedMemory, BlocksLieOn16ByteBoundaries) {
  // The sizes lie around multiples of 16, where rounding slips would show. Size 0 must still give
  // a block, not null.
  for (size_t size : {0u, 1u, 3u, 4u, 15u, 16u, 17u, 100u, 4096u, 100000u}) {
    void* p = AlignedAlloc(size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << size;
    AlignedFree(p);
    void* m = AlignedMalloc(size, __FILE__, __LINE__);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(m) % 16, 0u) << size;
    AlignedFree(m);
  }
  AlignedFree(nullptr);
}

TEST(AlignedMemory, CallocZeroesAndRefusesAnOverflowingProduct) {
  // 37 * 7 is 259 bytes, no multiple of 16, so the loop below also checks the uneven tail.
  auto* p = static_cast<unsigned char*>(AlignedCalloc(37, 7, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  for (int i = 0; i < 37 * 7; ++i) ASSERT_EQ(p[i], 0) << i;
  AlignedFree(p);
  // Three times SIZE_MAX / 2 does not fit in size_t and would wrap to a smaller size than asked
  // for. Both argument orders are tried, so a test of one factor alone would show.
  EXPECT_EQ(AlignedCalloc(SIZE_MAX / 2, 3, __FILE__, __LINE__), nullptr);
  EXPECT_EQ(AlignedCalloc(3, SIZE_MAX / 2, __FILE__, __LINE__), nullptr);
}

TEST(AlignedMemory, DupStringCopiesAndPassesNullOn) {
  // The copy belongs to the caller and is released with AlignedFree.
  char* c = DupString("bw");
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c, "bw");
  EXPECT_EQ(reinterpret_cast<uintptr_t>(c) % 16, 0u);
  AlignedFree(c);
  EXPECT_EQ(DupString(nullptr), nullptr);
  // Armed only now, because the copy above needs a working allocator. Null therefore has two
  // meanings: a null input or a failed allocation.
  AllocFailure fail(0);
  EXPECT_EQ(DupString("x"), nullptr);
}
