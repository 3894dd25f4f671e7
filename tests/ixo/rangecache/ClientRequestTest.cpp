/*
 * Checks two behaviours of a client request: which commands the read-only modes refuse, and the
 * text its stream operator prints. The first fixture replaces the system state queries with ones
 * that read two flags here, then puts the former queries back. The second needs the process's
 * pools to be ready before a request is constructed.
 */
#include "ixo/rangecache/ClientRequest.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "ixo/debug/SystemStateQueries.h"
#include "tests/support/DataBufferPools.h"

namespace {

// The installed queries read these two flags whenever they are asked, so a test changes the mode
// by assigning to them without installing anything again.
bool gReadOnly = false;
bool gHostReadOnly = false;

// The system's modes as the test sets them.
class ReadOnlyModes : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The call hands back the queries it replaces; they are kept for TearDown.
        mSystems = SetSystemStateQueries({.diskPackLoaded = [] { return true; },
                                          .readOnlyMode = [] { return gReadOnly; },
                                          .hostReadOnlyMode = [] { return gHostReadOnly; }});
    }
    void TearDown() override
    {
        gReadOnly = gHostReadOnly = false;
        // The program's later tests ask the system manager's own answers.
        SetSystemStateQueries(mSystems);
    }

    SystemStateQueries mSystems{};
};

// A request's transaction comes from the process's pools.
class ClientRequestPrinter : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no request is built without
    // the pools.
    void SetUp() override { ASSERT_TRUE(databufferpools::poolsReady()); }
};

std::string printed(const ClientRequest& request)
{
    std::ostringstream out;
    out << request;
    return out.str();
}

} // namespace

TEST_F(ReadOnlyModes, CommandsThatChangeDataAreRefusedInEitherReadOnlyMode)
{
    struct Case {
        UINT32 flags;
        bool changesData;
    };
    // Modifier bits do not alter the verdict: a write with FUA still changes data, and a read with
    // DPO still does not.
    const std::vector<Case> cases = {
        {QV_CMD_WRITE, true},    {QV_CMD_WRITESAME0, true}, {QV_CMD_UNMAP, true},
        {QV_CMD_ATS, true},      {QV_CMD_XCOPY, true},      {QV_CMD_WRITE | QV_CMD_FUA, true},
        {QV_CMD_READ, false},    {QV_CMD_MGMT, false},      {QV_CMD_READ | QV_CMD_DPO, false},
        {QV_CMD_CONTROL, false},
    };
    for (const Case& c : cases) {
        // The block starts zeroed, so the flags are all that differs from case to case.
        qvCmdBlock command{};
        command.flags = c.flags;
        // Either mode is enough to refuse a changing command, and both together do not refuse a
        // read.
        for (const auto& [readOnly, hostReadOnly] :
             std::vector<std::pair<bool, bool>>{{false, false}, {true, false}, {false, true}, {true, true}}) {
            gReadOnly = readOnly;
            gHostReadOnly = hostReadOnly;
            EXPECT_EQ(ClientRequest::returnReadOnlyMode(command), c.changesData && (readOnly || hostReadOnly))
                << std::hex << c.flags << " readonly " << readOnly << " hreadonly " << hostReadOnly;
        }
    }
}

TEST_F(ClientRequestPrinter, AFreshRequestPrintsItsDefaultsAndTheClearTildeFlags)
{
    ClientRequest request;
    const std::string text = printed(request);
    // The ID belongs to this particular request, so the expected text is built from it, in hex as
    // the printer shows it.
    const std::string id = [&] {
        std::ostringstream out;
        out << std::hex << request.iot.getID();
        return out.str();
    }();
    // Only the request's address and the read window are left open as patterns. Clear flags appear
    // with a tilde just for the seven named here; others, such as WRITER, are left out while
    // clear.
    const std::regex expected("Client Request \\* 0x[0-9a-f]+\n"
                              "HLBA\t\t= 0x0000000000000000\n"
                              "LUN\t\t= 0\n"
                              "view\t\t= 0\n"
                              "length\t\t= 0x00000000\n"
                              "resid\t\t= 0\n"
                              "read window\t= 0x[0-9a-f]+\n"
                              "write store\t= 0x0\n"
                              "pCto\t\t= 0x0\n"
                              "trans ID\t= 0x" +
                              id +
                              "\n"
                              "StatusCode\t= StatusCode::LastStatusCode\n"
                              "flags\t\t= 0x0\n"
                              "J1 ref cnt\t= 0\n"
                              "FLAGS: ~VALID ~LAST ~HOLD ~ACKED ~RESP ~HRM_IO ~KERNDONE ");
    // regex_match has to consume the whole text, so an extra line or a lost trailing space fails.
    EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(ClientRequestPrinter, FieldsAndSetFlagsPrintInTheirOrderAndTheStreamKeepsItsFormat)
{
    ClientRequest request;
    request.lba = 0x1234abcd;
    request.lun = 3;
    request.length = 0x800;
    request.resid = 12;
    request.status = StatusCode::InvalidLun;
    // Ten flags are set, and the expected 0xc024a10d has ten bits set, one for each.
    request.flags = ClientRequest::VALID | ClientRequest::WRITER | ClientRequest::LAST | ClientRequest::HOLD |
                    ClientRequest::HRM_IO | ClientRequest::UNMAP | ClientRequest::XCOPY | ClientRequest::ABORT |
                    ClientRequest::DEAD | ClientRequest::FASTRESPD;
    request.j1RefCount = 2;
    std::ostringstream out;
    // An unusual fill and base show two things: the printer must choose its own zero padding and
    // number bases, or the LBA would be padded with stars, and it must restore the caller's
    // settings afterwards.
    out << std::setfill('*') << std::oct;
    out << request;
    const std::string text = out.str();
    for (const char* line :
         {"HLBA\t\t= 0x000000001234abcd\n", "LUN\t\t= 3\n", "length\t\t= 0x00000800\n", "resid\t\t= 12\n",
          "StatusCode\t= StatusCode::InvalidLun\n", "flags\t\t= 0xc024a10d\n", "J1 ref cnt\t= 2\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;
    }
    const std::string flags = text.substr(text.find("FLAGS: "));
    // This compares everything to the end of the text, so the order and the double spaces after
    // ABORT and UNMAP are part of the format.
    EXPECT_EQ(flags, "FLAGS: VALID WRITER LAST HOLD ~ACKED ~RESP HRM_IO ~KERNDONE DEAD ABORT  UNMAP  XCOPY FASTRESPD ");
    EXPECT_EQ(out.fill(), '*');
    EXPECT_TRUE(out.flags() & std::ios_base::oct);
}
