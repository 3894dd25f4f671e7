#include "ixo/eventlog/PerfLogBinaryDiags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/DataBufferTestSupport.h"

namespace {

// The log's lock takes its records from the pools of a running process.
class PerfLogBinaryDiags : public databuffertest::PoolsFixture {};

using BinaryDiagFile = DiagnosticsUploadManager::BinaryDiagFile;
using Diags = PerfLog::PerfLogBinaryDiags;

constexpr size_t kBodyHeader = sizeof(Diags::BodyHeader);
constexpr size_t kRecord = sizeof(Diags::StatisticRecord);

// A log of the test's own, offered for upload as the global log's file is;
// both live as long as the upload manager's list.
struct UploadedLog {
    explicit UploadedLog(const std::string& name) : log(new PerfLog(name, PerfLog::kGlobalSamplePeriod, 0))
    {
        DiagnosticsUploadManager* upload = DiagnosticsUploadManager::GetInstance();
        index = static_cast<int>(upload->files.size());
        upload->files.push_back(new Diags(log));
    }

    // One upload, in chunks of the sizes given (the last one repeated).
    std::vector<UINT8> Upload(std::vector<int> chunks = {65536})
    {
        DiagnosticsUploadManager* upload = DiagnosticsUploadManager::GetInstance();
        EXPECT_EQ(upload->files[static_cast<size_t>(index)]->Open().value, StatusCode::Success);
        std::vector<UINT8> file;
        for (size_t i = 0;; ++i) {
            const int chunk = chunks[std::min(i, chunks.size() - 1)];
            std::vector<UINT8> buffer(static_cast<size_t>(chunk));
            int n = upload->ReadFromFile(index, buffer.data(), chunk);
            EXPECT_GE(n, 0);
            if (n <= 0) {
                break;
            }
            file.insert(file.end(), buffer.begin(), buffer.begin() + n);
        }
        EXPECT_EQ(upload->ReadFromFile(index, nullptr, 0), 0) << "a finished file reads as empty";
        (void)upload->Close(index);
        return file;
    }

    PerfLog* log;
    int index;
};

std::string textAt(const std::vector<UINT8>& file, size_t at, size_t length)
{
    const char* text = reinterpret_cast<const char*>(file.data() + at);
    return std::string(text, strnlen(text, length));
}

size_t recordAt(size_t n) { return BinaryDiagFile::kHeaderSize + kBodyHeader + n * kRecord; }

TEST_F(PerfLogBinaryDiags, HoldsTheHeaderTheBodyHeaderAndOneRecordPerListedStatistic)
{
    UploadedLog uploaded("global-probe");
    PerfLog::IOStat reads("hrmRead", "host reads", false, *uploaded.log);
    PerfLog::AccumStat idle("idle", "never listed", true, *uploaded.log);
    reads.record(4096, 250);

    std::vector<UINT8> file = uploaded.Upload();
    ASSERT_EQ(file.size(), 108 + 10944 + 4 * 7464u);
    const UINT8 start[] = {0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0x10};
    EXPECT_EQ(memcmp(file.data(), start, sizeof start), 0);
    EXPECT_EQ(textAt(file, 108, 128), "global-probe");
    Diags::BodyHeader body;
    memcpy(&body, file.data() + 108, sizeof body);
    EXPECT_EQ(body.numRecords, 900u);
    EXPECT_EQ(body.sampleCount, uploaded.log->SampleCount());
    const char* names[] = {"hrmReadIOs", "hrmReadbytes", "hrmReadTotalUs", "hrmReadMaxUs"};
    for (size_t n = 0; n < 4; ++n) {
        Diags::StatisticRecord record;
        memcpy(&record, file.data() + recordAt(n), sizeof record);
        EXPECT_EQ(textAt(file, recordAt(n), 128), names[n]);
        EXPECT_EQ(record.elementSize, 8u);
        EXPECT_EQ(record.logBytes, 7200u);
    }
}

TEST_F(PerfLogBinaryDiags, ReadsResumeAtTheNextByteInsideTheBodyHeaderAndInsideARecord)
{
    UploadedLog uploaded("chunked");
    PerfLog::IOStat writes("hrmWrite", "host writes", false, *uploaded.log);
    std::vector<UINT8> whole = uploaded.Upload();
    // 108 + 900, then pieces that end inside the body header and then
    // inside the records.
    std::vector<UINT8> pieces = uploaded.Upload({1008, 5000, 7000, 3333});
    ASSERT_EQ(pieces.size(), whole.size());
    // All but the header's build time.
    EXPECT_EQ(memcmp(pieces.data(), whole.data(), 92), 0);
    EXPECT_EQ(memcmp(pieces.data() + 96, whole.data() + 96, whole.size() - 96), 0);
}

TEST_F(PerfLogBinaryDiags, NamesFillingTheFieldLoseTheirTerminatorAndLongerOnesAreCut)
{
    UploadedLog uploaded(std::string(127, 'n'));
    PerfLog::AccumStat full(std::string(128, 'f'), std::string(200, 'd'), false, *uploaded.log);
    std::vector<UINT8> file = uploaded.Upload();
    ASSERT_EQ(file.size(), recordAt(1));
    EXPECT_EQ(textAt(file, 108, 128), std::string(127, 'n'));
    EXPECT_EQ(file[108 + 127], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[recordAt(0)]), 128), std::string(128, 'f'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&file[recordAt(0) + 128]), 128), std::string(128, 'd'));
    EXPECT_EQ(file[recordAt(0) + 256], 8) << "the element size follows the cut description";
}

TEST_F(PerfLogBinaryDiags, ALogWithNoStatisticEndsAfterTheBodyHeader)
{
    UploadedLog uploaded("empty");
    EXPECT_EQ(uploaded.Upload().size(), 108 + 10944u);
    EXPECT_EQ(uploaded.Upload({108, 1}).size(), 108 + 10944u) << "also when read a byte at a time";
}

TEST_F(PerfLogBinaryDiags, AStatisticLeavingBetweenReadsEndsTheFile)
{
    UploadedLog uploaded("shrinking");
    PerfLog::AccumStat stays("stays", "", false, *uploaded.log);
    auto leaves = std::make_unique<PerfLog::AccumStat>("leaves", "", false, *uploaded.log);
    DiagnosticsUploadManager* upload = DiagnosticsUploadManager::GetInstance();
    ASSERT_EQ(upload->files[static_cast<size_t>(uploaded.index)]->Open().value, StatusCode::Success);
    std::vector<UINT8> buffer(recordAt(1) + 10);
    ASSERT_EQ(upload->ReadFromFile(uploaded.index, buffer.data(), static_cast<int>(buffer.size())),
              static_cast<int>(buffer.size()));
    leaves.reset();
    EXPECT_EQ(upload->ReadFromFile(uploaded.index, buffer.data(), static_cast<int>(buffer.size())), 0);
    (void)upload->Close(uploaded.index);
}

TEST_F(PerfLogBinaryDiags, GlobalLogIsOfferedOnce)
{
    const std::vector<DiagnosticsUploadManager::DiagFile*>& files = DiagnosticsUploadManager::GetInstance()->files;
    offerPerfLogUpload();
    const size_t offered = files.size();
    offerPerfLogUpload();
    EXPECT_EQ(files.size(), offered);
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](DiagnosticsUploadManager::DiagFile* f) {
        return f->Name() == "PerfLog.bin" && dynamic_cast<PerfLog::PerfLogBinaryDiags*>(f) != nullptr;
    }));
}

} // namespace
