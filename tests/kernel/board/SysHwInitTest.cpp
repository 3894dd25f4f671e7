#include <gtest/gtest.h>
#include <string>

#include "kernel/board/sysBootLine.h"
#include "kernel/board/sysHwInit.h"
#include "tests/support/LaunchTestSupport.h"

namespace {

TEST(UbootVersion, IsTheMarkedTextUpToTheNextBlank)
{
    struct Case {
        const char* bootLine;
        const char* version;
    } cases[] = {
        {"neta(0,0)host:VxWorks.st o=SER-ABCDEFGHIJ;UBOOT-2011.12-zelko s=#/bd0/runixo.vxe", "UBOOT-2011.12-zelko"},
        {"neta(0,0)host:VxWorks.st s=#/bd0/runixo.vxe", "<uboot version not found>"},
        // A marker at the end of the line has no blank after it.
        {"neta(0,0)host:VxWorks.st o=SER-ABCDEFGHIJ;UBOOT-2011.12", "<uboot version not found>"},
        {"o=;UBOOT-0123456789012345678901234567890123456789 f=0", "UBOOT-012345678901234567890123456789012"},
    };
    for (const Case& c : cases) {
        char version[kUbootVersionSize];
        {
            launchtest::StdoutCapture quiet;
            ubootVersionFind(c.bootLine, version, sizeof(version));
        }
        EXPECT_STREQ(version, c.version) << c.bootLine;
    }
}

} // namespace
