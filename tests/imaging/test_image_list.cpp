// Size texts of the recovery-from-image list.
#include <gtest/gtest.h>

#include "imaging/ImageList.h"

TEST(ImageList, SizeTexts)
{
    struct Case {
        std::uint64_t bytes;
        const char* eight;  // FormatImageFileSize
        const char* four;   // FormatPartitionSize
    } cases[] = {
        {500107862016ull, "465.76 GB", "465.8 GB"},
        {2ull << 30, "2 GB", "2 GB"},
        {1610612736ull, "1.5 GB", "1.5 GB"},
        {512, "0.5 KB", "0.5 KB"},
        {2ull << 40, "2048 GB", "2048 GB"},
        {67109761ull, "64.00 MB", "64 MB"},  // digits behind the point cut, not rounded: 64.000856
        {(1ull << 20) - 1, "1023.99 KB", "1024 KB"},
        {0, "0 KB", "0 KB"},
        // Beyond the significant digits the whole number is written out, not
        // cut to "1.02" from "1.024e+04".
        {10240ull << 30, "10240 GB", "10240 GB"},
        {~0ull, "17179869184 GB", "17179869184 GB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatImageFileSize(c.bytes).toStdString(), c.eight) << c.bytes;
        EXPECT_EQ(FormatPartitionSize(c.bytes).toStdString(), c.four) << c.bytes;
    }
}
