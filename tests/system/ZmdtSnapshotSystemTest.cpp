// The zone metadata snapshot on the booted unit: "snapZmdt" on the console
// over the loaded pack, and the restore that the next boot posts.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TempStateFolder.h"
#include "tests/system/Appliance.h"

namespace {

using systemtest::Appliance;
using systemtest::kStartupEnd;

class ZmdtSnapshotSystem : public teststate::TempFolderTest {
protected:
    // Both boots use this one folder; that is how the second finds what the first left on its
    // disks.
    std::string state() const { return root() + "/unit"; }
};

TEST_F(ZmdtSnapshotSystem, TheConsoleTakesSnapshotsAndTheNextBootRestoresThem)
{
    std::string why;
    {
        // The inner block destroys the first unit before the second one opens the same state
        // folder.
        Appliance unit(state());
        ASSERT_TRUE(unit.expectInOrder({kStartupEnd}, &why)) << why;
        unit.type("ixo snapZmdt lookup 2 3 0");
        ASSERT_TRUE(unit.expectInOrder({"Did not find entry 3:0 in snapshot 2"}, &why)) << why;
        unit.type("ixo snapZmdt create");
        // The first creation reports "Created", the later ones "Wrote". The number of CROs is left
        // open here, since only the text on either side of it is matched.
        ASSERT_TRUE(unit.expectInOrder({"Created ", " CROs in ", "mS with StatusCode::Success"}, &why)) << why;
        // Any word that begins with a subcommand's name chooses it.
        unit.type("ixo snapZmdt createx");
        ASSERT_TRUE(unit.expectInOrder({"Wrote ", " CROs in ", "mS with StatusCode::Success"}, &why)) << why;
        unit.type("ixo snapZmdt lookup 2 3 0");
        // Unlike the first lookup, this one leaves the snapshot's number out of the expected text,
        // so that a reply for any snapshot passes.
        ASSERT_TRUE(unit.expectInOrder({"Did not find entry 3:0 in snapshot "}, &why)) << why;
        unit.type("ixo snapZmdt pause");
        ASSERT_TRUE(unit.expectInOrder({"Paused periodic ZMDT Snapshot creation"}, &why)) << why;
        unit.type("ixo snapZmdt create");
        // A creation asked for by hand still answers while the periodic ones are paused, and this
        // one has to report exactly 0 CROs.
        ASSERT_TRUE(unit.expectInOrder({"Wrote 0 CROs in ", "mS with StatusCode::Success"}, &why)) << why;
        unit.type("ixo snapZmdt show");
        ASSERT_TRUE(unit.expectInOrder({"Usage is snapZmdt <subcommand>, where subcommand is one of:",
                                        "Output format is  zone:clusterNum:lenInClusters"},
                                       &why))
            << why;
        unit.type("ixo dm flush");
        // The flush's own output is not awaited; the echo of this event, typed after it, is the
        // mark to wait for before power-off.
        unit.type("ixo eventpost flushed");
        ASSERT_TRUE(unit.expectInOrder({": flushed\n"}, &why)) << why;
        EXPECT_EQ(unit.powerOff(), 0) << unit.console();
    }
    Appliance again(state());
    ASSERT_TRUE(again.expectInOrder({kStartupEnd}, &why)) << why;
    // The log's "Generated on" text is listed twice because it both opens and closes the log. The
    // command is repeated until a reply holds the restore record, whose 0 CROs agree with the last
    // snapshot written before power-off.
    ASSERT_TRUE(again.typeUntilReplyHolds(
        "ixo eventlog",
        {"Executing command 'eventlog' @ ", "zelko Event Log Generated on ", "zelko Event Log Generated on "},
        {"ZMDT Snapshot Restored 0 CROs with "}, &why))
        << why;
    EXPECT_EQ(again.powerOff(), 0) << again.console();
}

} // namespace
