// The module as the kernel sees it: entries, load hook, stdcall cleanup.
#include "testsupport.h"

TEST(LoadHook, ReturnsTheKernelsResultAndItsOwnAddress) {
  for (int64_t kernelResult : {int64_t(0), int64_t(-1), int64_t(-27), int64_t(1), int64_t(0x123456789ALL)}) {
    kctlReset();
    kctlSetLoadNotifyResult(kernelResult);
    EXPECT_EQ(plugin().loadHook(), kernelResult);
    EXPECT_EQ(kctlCallCount(KCTL_LOAD_NOTIFY), 1);
    EXPECT_EQ(kctlLastLoadNotifyAddress(), reinterpret_cast<void*>(plugin().loadHook));
  }
}
