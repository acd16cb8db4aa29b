// The export boundary turns every exception into the export's failure result.
#include <gtest/gtest.h>

#include <stdexcept>

#include "grabber/core/export_guard.h"
#include "grabber/util/u_converter.h"

namespace ulxgrab {
namespace {

TEST(ExportGuard, FailuresBecomeTheFailureResult) {
    EXPECT_EQ(Guarded(0, [] { return 7; }), 7);
    EXPECT_FALSE(Guarded(false, []() -> bool { throw std::bad_alloc(); }));
    EXPECT_EQ(Guarded(-1, [] { return static_cast<int>(HexToInt64("zz")); }), -1);
    EXPECT_EQ(Guarded(0, []() -> int { throw 42; }), 0);
}

}  // namespace
}  // namespace ulxgrab
