/*
 * Fills disk identities from a model, a revision and a serial text and checks how they are cut,
 * padded, compared and printed. One helper builds an identity and another prints it through the
 * stream operator.
 */
#include "ixo/diskmanager/DiskIdentifier.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>

namespace {

std::string printed(const DiskIdentifier& id)
{
    std::ostringstream os;
    os << id;
    return os.str();
}

DiskIdentifier identity(const char* model, const char* revision, const char* serial)
{
    DiskIdentifier id;
    id.Initialise(model, revision, serial);
    return id;
}

TEST(DiskIdentifier, TextsAreCutToTheirFieldsAndReadBackTerminated)
{
    const std::string model45(45, 'M');
    const std::string serial20 = "S1234567890123456789";
    // The model is five characters too long for its 40-character field. The serial fills all 20 of
    // its own, which leaves no room for a terminator inside the field.
    DiskIdentifier id = identity(model45.c_str(), "FW01", serial20.c_str());
    EXPECT_EQ(std::string(id.GetModelString()), model45.substr(0, 40));
    EXPECT_EQ(std::string(id.GetSerialNumString()), serial20) << "a full field comes back whole";
    EXPECT_STREQ(id.GetRevisionString(), "FW01");
    EXPECT_EQ(id.revision[4], '\0') << "a short text is padded with NULs";
    EXPECT_EQ(id.revision[7], '\0');
    // Two full fields read in one statement are both intact.
    EXPECT_EQ(std::string(id.GetModelString()) + id.GetSerialNumString(), model45.substr(0, 40) + serial20);
}

TEST(DiskIdentifier, IdentitiesAreEqualOnlyWhenAllThreeTextsAgree)
{
    const DiskIdentifier a = identity("ST4000 VN008", "SC60", "ZDH1");
    EXPECT_EQ(a, identity("ST4000 VN008", "SC60", "ZDH1"));
    EXPECT_NE(a, identity("ST4000 VN008", "SC61", "ZDH1")) << "a new firmware revision is another disk";
    EXPECT_NE(a, identity("ST4000 VN008", "SC60", "ZDH2"));
    DiskIdentifier copy(a);
    EXPECT_EQ(copy, a);
    copy.Reset();
    EXPECT_NE(copy, a);
}

TEST(DiskIdentifier, PrintsSerialModelAndRevisionWithoutWhiteSpace)
{
    // Blanks, the tab and the newline inside the texts are dropped, so the only spaces printed are
    // the two separators.
    EXPECT_EQ(printed(identity("WDC  WD40EFRX\t-68N", " 82.0 ", "WD-WCC\n7K0")), "WD-WCC7K0 WDCWD40EFRX-68N 82.0");
    DiskIdentifier empty;
    // After a reset all three texts are empty and just the separators remain.
    empty.Reset();
    EXPECT_EQ(printed(empty), "  ");
}

} // namespace
