/*
 * Round-trips drive identities through their text form and checks what the parser refuses, how it
 * quotes a refused line, and which path the identity text gets for an image. Identities come from
 * the named profiles, and a refused entry has to leave both ERROR and a message behind.
 */
#include <gtest/gtest.h>

#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/platformConfig.h"

namespace {

TEST(SataDiskIdentity, EveryProfileSurvivesFormatAndParse)
{
    for (const std::string& profile : vx::sataDiskProfileNames()) {
        SCOPED_TRACE(profile);
        vx::SataDiskIdentity d;
        ASSERT_EQ(vx::sataDiskProfileIdentity(profile.c_str(), 64ull << 30, "S1", &d), OK);
        // A word override is added by hand so that the list of extra IDENTIFY words makes the
        // round trip too.
        d.words.push_back({200, 0x1234});
        vx::SataDiskIdentity back;
        char message[vx::kSataMetaMessageMax] = {};
        ASSERT_EQ(vx::sataDiskIdentityParse(vx::sataDiskIdentityFormat(d).c_str(), &back, message, sizeof message), OK)
            << message;
        // Comparing the two texts covers whatever the format writes, without naming the fields
        // here.
        EXPECT_EQ(vx::sataDiskIdentityFormat(back), vx::sataDiskIdentityFormat(d));
    }
    vx::SataDiskIdentity unknown;
    EXPECT_EQ(vx::sataDiskProfileIdentity("floppy", 1 << 20, nullptr, &unknown), ERROR);
}

TEST(SataDiskIdentity, BadEntriesAreRefused)
{
    const char* bad[] = {
        "model=0123456789012345678901234567890123456789X", // 41 characters
        "serial=012345678901234567890",
        "capacity=-5",
        "sectorSize=256",
        "sectorSize=32768",
        "lba48=maybe",
        "flush=sometimes",
        "smart.0=0x22,1,1,1,0",
        "smart.194=0x22,1,1",
        "smart.194=0x22,300,1,1,0",
        "word.256=1",
        "word.10=0x10000",
        "colour=blue",
        "model",
        "cacheBytes=18446744073709551615",
        "cacheBytes=0x100000001",
    };
    for (const char* line : bad) {
        vx::SataDiskIdentity d;
        char message[vx::kSataMetaMessageMax] = {};
        EXPECT_EQ(vx::sataDiskIdentityParse(line, &d, message, sizeof message), ERROR) << line;
        EXPECT_NE(message[0], '\0') << line;
    }
}

TEST(SataDiskIdentity, ARefusedLineIsQuotedPrintably)
{
    vx::SataDiskIdentity d;
    char message[vx::kSataMetaMessageMax] = {};
    // The literal is split after \x7f because E is a hex digit and would otherwise be read as part
    // of the escape.
    ASSERT_EQ(vx::sataDiskIdentityParse("model=M\n\x7f"
                                        "ELF\x01\x1b[2J\xff\n",
                                        &d, message, sizeof message),
              ERROR);
    EXPECT_STREQ(message, "line 2: bad entry \"\\x7fELF\\x01\\x1b[2J\\xff\"");
}

TEST(SataDiskIdentity, TheMetaFileSitsBesideTheImage)
{
    EXPECT_EQ(vx::sataDiskMetaPath("/s/disks/slot01.img"), "/s/disks/slot01.meta");
    EXPECT_EQ(vx::sataDiskMetaPath("/dev/sdb"), vx::statePath("disks/sdb.meta"));
    // The dot in the directory name must not be taken for the start of an extension.
    EXPECT_EQ(vx::sataDiskMetaPath("/a.b/disk"), "/a.b/disk.meta");
}

} // namespace
