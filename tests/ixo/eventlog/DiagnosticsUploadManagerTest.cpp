#include "ixo/eventlog/DiagnosticsUploadManager.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ixo/eventlog/DiagnosticsManager.h"
#include "ixo/eventlog/DiagnosticsScrambler.h"
#include "ixo/foundation/FlashConfigData.h"
#include "ixo/system/SystemManager.h"
#include "platform/vx/tickLib.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NvramRegions.h"
#include "tests/support/TempStateFolder.h"

namespace {

using Manager = DiagnosticsUploadManager;

Manager& uploads() { return *Manager::GetInstance(); }

constexpr int kCrashLogs = 1;
constexpr int kCoreText = 3;
constexpr int kTestLogs = 5;
constexpr int kChunk = 2048;

// The reader's side of the scrambler: the same generator from the seed,
// rotate left, then XOR.
std::string Unscramble(std::string data, UINT32 seed)
{
    UINT32 state = seed;
    for (char& c : data) {
        UINT32 xorState = state * 1664525u + 1013904223u;
        state = xorState * 1664525u + 1013904223u;
        unsigned r = (state >> 24) & 7;
        auto byte = static_cast<UINT8>(c);
        byte = r == 0 ? byte : static_cast<UINT8>((byte << r) | (byte >> (8 - r)));
        c = static_cast<char>(byte ^ static_cast<UINT8>(xorState >> 24));
    }
    return data;
}

// Each test gets the fixed set of a fresh start-up on its own /bd0.
class DiagnosticsUploadTest : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        ASSERT_EQ(FlashConfigData::GetInstance()->DeleteConfigFile().value, StatusCode::Success);
        mSaved.swap(uploads().files);
    }

    void TearDown() override
    {
        for (auto* file : uploads().files) {
            delete file;
        }
        uploads().files.swap(mSaved);
        TempStateFolderTest::TearDown();
    }

    void start(bool encrypt)
    {
        if (!encrypt) {
            ASSERT_EQ(FlashConfigData::GetInstance()->SetValueUint32(FlashConfigData::EncryptDiag, 0).value,
                      StatusCode::Success);
        }
        ASSERT_EQ(uploads().Initialize().value, StatusCode::Success);
    }

    std::string bd0(const std::string& path) const { return stateFolder() + "/bd0/" + path; }
    void write(const std::string& path, const std::string& bytes) const { teststate::hostWrite(bd0(path), bytes); }

    // File times follow a coarse clock: waits until a change made now is
    // later than `path`'s last status change.
    void passStatusChangeOf(const std::string& path) const
    {
        const std::string probe = bd0("probe");
        teststate::hostWrite(probe, "");
        while (statusChange(probe) <= statusChange(bd0(path))) {
            chmod(probe.c_str(), 0644);
            chmod(probe.c_str(), 0666);
        }
        std::filesystem::remove(probe);
    }
    static std::pair<time_t, long> statusChange(const std::string& path)
    {
        struct stat status {};
        EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
        return {status.st_ctim.tv_sec, status.st_ctim.tv_nsec};
    }

    // Directories that the test did not make fail their open, as on a unit without them.
    static void openAll() { (void)uploads().OpenFiles(); }

    // One chunk as the protocol reads it, the scrambler restarted for a new file.
    std::string chunk(int index, int size)
    {
        std::string buffer(size, '\0');
        int n = uploads().ReadFromFile(index, buffer.data(), size);
        EXPECT_GE(n, 0) << "errno " << errno;
        buffer.resize(n < 0 ? 0 : n);
        return buffer;
    }

    // The whole file in chunks of `size` until a short one.
    std::string wholeFile(int index, int size)
    {
        resetScramblerState();
        std::string all;
        for (;;) {
            std::string piece = chunk(index, size);
            all += piece;
            if (static_cast<int>(piece.size()) < size) {
                return all;
            }
        }
    }

private:
    std::vector<Manager::DiagFile*> mSaved;
};

TEST_F(DiagnosticsUploadTest, CatalogListsTheFixedFiles)
{
    EXPECT_EQ(uploads().GetFileList(), "");
    start(true);
    EXPECT_EQ(uploads().GetFileList(),
              "1=VxLxCLog.txt\n2=RTPCORE1.z\n3=RTPCORE1.txt\n4=VxLiveLog.txt\n5=MfTestLog.txt\n");
}

TEST_F(DiagnosticsUploadTest, EncryptedTitleThenDataThatUnscrambleToTheFile)
{
    const std::string log = "crash log line one\ncrash log line two\n";
    write("Crashlogs/crash1.txt", log);
    start(true);
    openAll();
    std::string file = wholeFile(kCrashLogs, kChunk);
    const std::string title = "Halvernikosa Encrypted Data File Format: v2\n";
    ASSERT_EQ(title.size(), 44u);
    ASSERT_EQ(file.substr(0, 44), title);
    EXPECT_NE(file.substr(44), log);
    EXPECT_EQ(Unscramble(file.substr(44), scramblerSeed()), log);
}

TEST_F(DiagnosticsUploadTest, UnencryptedTitleWhenTheSettingIsOff)
{
    write("Crashlogs/crash1.txt", "plain text");
    start(false);
    EXPECT_FALSE(uploads().EncryptDiags());
    openAll();
    EXPECT_EQ(wholeFile(kCrashLogs, kChunk), "Halvernikosa Unencrypted Data File Format\nplain text");
}

TEST_F(DiagnosticsUploadTest, CoreTextHasNoTitleAndIsNeverScrambled)
{
    write("RTPCORE1.txt", "core text");
    start(true);
    openAll();
    EXPECT_EQ(wholeFile(kCoreText, kChunk), "core text");
    // Complete once read to its end, until the next upload opens it.
    EXPECT_EQ(uploads().Close(kCoreText).value, StatusCode::Success);
    EXPECT_EQ(chunk(kCoreText, kChunk), "");
    openAll();
    EXPECT_EQ(chunk(kCoreText, kChunk), "core text");
}

TEST_F(DiagnosticsUploadTest, DirectoryFilesBackToBackOldestStatusChangeFirst)
{
    // Created in the order c, a, b; a's status then changes last.
    write("Testlogs/c", std::string(700, 'c'));
    passStatusChangeOf("Testlogs/c");
    write("Testlogs/a", std::string(500, 'a'));
    passStatusChangeOf("Testlogs/a");
    write("Testlogs/b", std::string(600, 'b'));
    passStatusChangeOf("Testlogs/b");
    ASSERT_EQ(chmod(bd0("Testlogs/a").c_str(), 0600), 0);
    start(false);
    openAll();
    const std::string title = "Halvernikosa Unencrypted Data File Format\n";
    // Chunks of 512 span the ends of the files.
    EXPECT_EQ(wholeFile(kTestLogs, 512), title + std::string(700, 'c') + std::string(600, 'b') + std::string(500, 'a'));
    EXPECT_EQ(chunk(kTestLogs, 512), "");
}

TEST_F(DiagnosticsUploadTest, UnopenableFirstFileIsSkipped)
{
    std::filesystem::create_directories(bd0("Testlogs"));
    // A socket has a status but cannot be opened.
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = bd0("Testlogs/0sock");
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    passStatusChangeOf("Testlogs/0sock");
    write("Testlogs/second", "second;");
    passStatusChangeOf("Testlogs/second");
    write("Testlogs/third", "third.");
    start(false);
    openAll();
    EXPECT_EQ(wholeFile(kTestLogs, kChunk), "Halvernikosa Unencrypted Data File Format\nsecond;third.");
    close(sock);
}

TEST_F(DiagnosticsUploadTest, EmptyDirectoryUploadsTheNoCrashMessage)
{
    std::filesystem::create_directories(bd0("Crashlogs"));
    write("NoCrashMsg", "no crash logs");
    start(false);
    openAll();
    EXPECT_EQ(wholeFile(kCrashLogs, kChunk), "Halvernikosa Unencrypted Data File Format\nno crash logs");
}

TEST_F(DiagnosticsUploadTest, MissingDirectoryFailsItsOpenAndReadsTitleOnly)
{
    start(false);
    EXPECT_EQ(uploads().OpenFiles().value, StatusCode::NotFound);
    EXPECT_EQ(wholeFile(kTestLogs, kChunk), "Halvernikosa Unencrypted Data File Format\n");
}

TEST_F(DiagnosticsUploadTest, BadIndexesAndTheCatalogEntry)
{
    start(true);
    char buffer[kChunk];
    errno = 0;
    EXPECT_EQ(uploads().ReadFromFile(6, buffer, kChunk), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(uploads().ReadFromFile(-1, buffer, kChunk), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(uploads().Close(6).value, StatusCode::NotFound);
    EXPECT_EQ(uploads().Close(-1).value, StatusCode::NotFound);
    // The catalog is served by the protocol, never read here.
    EXPECT_EQ(uploads().ReadFromFile(0, buffer, kChunk), -1);
}

TEST_F(DiagnosticsUploadTest, ChunkTooSmallForTheTitleIsRefusedAndTheTitleWaits)
{
    write("Crashlogs/crash1.txt", "data");
    start(false);
    openAll();
    char small[42];
    errno = 0;
    // The title is copied with its terminator: 43 bytes.
    EXPECT_EQ(uploads().ReadFromFile(kCrashLogs, small, sizeof small), -1);
    EXPECT_EQ(errno, EINVAL);
    char exact[43];
    EXPECT_EQ(uploads().ReadFromFile(kCrashLogs, exact, sizeof exact), 43);
    EXPECT_EQ(std::string(exact, 43), "Halvernikosa Unencrypted Data File Format\nd");
}

TEST_F(DiagnosticsUploadTest, TwoOpensGiveOneTitle)
{
    write("Crashlogs/crash1.txt", "data");
    start(false);
    openAll();
    openAll();
    EXPECT_EQ(chunk(kCrashLogs, kChunk), "Halvernikosa Unencrypted Data File Format\ndata");
    EXPECT_EQ(chunk(kCrashLogs, kChunk), "");
}

TEST_F(DiagnosticsUploadTest, OpenEarlyFileThatIsMissingIsCompleteAndEmpty)
{
    start(false);
    auto* early = new Manager::FileDiagFile("Early.txt", "/bd0/missing", false, false, false, true);
    uploads().files.push_back(early);
    EXPECT_EQ(early->Open().value, StatusCode::NotFound);
    EXPECT_TRUE(early->Complete());
    EXPECT_EQ(chunk(static_cast<int>(uploads().files.size()) - 1, kChunk), "");

    write("present", "here");
    auto* present = new Manager::FileDiagFile("Present.txt", "/bd0/present", false, false, false, true);
    uploads().files.push_back(present);
    EXPECT_EQ(present->Open().value, StatusCode::Success);
    EXPECT_EQ(chunk(static_cast<int>(uploads().files.size()) - 1, kChunk), "here");
}

TEST_F(DiagnosticsUploadTest, DumpShowsEveryFileAndTheSetting)
{
    start(true);
    std::ostringstream out;
    uploads().Dump(out);
    const std::string text = out.str();
    EXPECT_NE(text.find("DiagFile VxLxCLog.txt\n  Encrypt TRUE Header TRUE Header Required TRUE Binary FALSE "
                        "Open early FALSE Complete FALSE\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("  Internal filename diagLog current FileID -1\n"), std::string::npos);
    EXPECT_NE(text.find("  Directory filename /bd0/Testlogs current FileID -1\n"), std::string::npos);
    EXPECT_NE(text.find("\nEncrypt diags = 1\n"), std::string::npos);

    std::ostringstream report;
    DiagnosticsManager::GetInstance()->GenerateSingleDiagnostic(report, "DiagnosticsUploadManager");
    EXPECT_NE(report.str().find("(Safety Rating 55)"), std::string::npos) << report.str();
    EXPECT_NE(report.str().find(text), std::string::npos) << report.str();
}

TEST_F(DiagnosticsUploadTest, StartUpAppendsTheComponentsFilesInItsOrder)
{
    childtest::passesInChild([] {
        vx::clockScaleSet(100);
        EXPECT_TRUE(nvramregions::create() && SystemManager::GetInstance()->Initialize(false, false, false, false, 0));
        EXPECT_EQ(uploads().GetFileList(), "1=VxLxCLog.txt\n2=RTPCORE1.z\n3=RTPCORE1.txt\n4=VxLiveLog.txt\n"
                                           "5=MfTestLog.txt\n6=PerfLog.bin\n7=EventLog.bin\n8=FlashLog.bin\n"
                                           "9=UELog.bin\n10=UserFlashLog.bin\n11=DiskLog.bin\n12=ZoneTable.bin\n");
    });
}

} // namespace
