/*
 * Checks the buffer's contents, its states after empty and failed requests, and the hand-over of
 * its memory on a move.
 */
#include "core/scratch_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "failing_allocator.h"

namespace korimbal::core {
namespace {

TEST(ScratchBuffer, HoldsZeroFilledValues) {
  ScratchBuffer<std::int32_t> buffer(1000);
  ASSERT_TRUE(buffer.ok());
  ASSERT_EQ(buffer.size(), 1000u);
  for (std::size_t i = 0; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0) << i;
}

TEST(ScratchBuffer, EmptyRequestIsValid) {
  ScratchBuffer<double> buffer(0);
  EXPECT_TRUE(buffer.ok());
  EXPECT_EQ(buffer.size(), 0u);
}

TEST(ScratchBuffer, FailedRequestIsReportedAndEmpty) {
  // Must exist before the buffer, whose single request it then refuses.
  testing::FailingAllocator failing(0);
  ScratchBuffer<double> buffer(16);
  EXPECT_FALSE(buffer.ok());
  EXPECT_EQ(buffer.data(), nullptr);
  EXPECT_EQ(buffer.size(), 0u);
  EXPECT_EQ(failing.requests(), 1);
}

TEST(ScratchBuffer, MoveTransfersOwnership) {
  ScratchBuffer<std::int32_t> a(4);
  std::int32_t* memory = a.data();
  ScratchBuffer<std::int32_t> b(std::move(a));
  EXPECT_EQ(b.data(), memory);
  EXPECT_EQ(a.data(), nullptr);  // NOLINT(bugprone-use-after-move): checking the moved-from state
  // ok() stays true although data() is null, so a null pointer alone does not mean a failed
  // request.
  EXPECT_TRUE(a.ok());
}

}  // namespace
}  // namespace korimbal::core
