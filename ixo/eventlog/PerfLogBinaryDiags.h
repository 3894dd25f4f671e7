// "PerfLog.bin": the performance log's history as a diagnostics upload
// file. Opening takes a snapshot of the log's name, state and sample
// times (the body header); each statistic's samples are read as its record
// is delivered. All numbers after the binary header are little-endian.
#pragma once

#include "ixo/debug/PerfLog.h"
#include "ixo/eventlog/BinaryDiagFile.h"

class PerfLog::PerfLogBinaryDiags : public DiagnosticsUploadManager::BinaryDiagFile {
public:
    static constexpr size_t kNameSize = 128;

    struct BodyHeader {
        char name[kNameSize]; // bounded copy: not terminated when full
        INT64 pauseReasons;
        UINT32 numRecords;  // always kSamples
        UINT32 sampleCount; // the next sample goes to slot sampleCount % kSamples
        Record records[kSamples];
    };

    struct StatisticRecord {
        char name[kNameSize];
        char description[kNameSize];
        UINT32 elementSize;
        UINT32 logBytes;
        UINT64 samples[kSamples];
    };

    explicit PerfLogBinaryDiags(PerfLog* log);

    // Always Success.
    StatusCode Open() override;
    StatusCode Close() override;
    // 0 once the last statistic's record has been delivered.
    int Read(void* buffer, int nbytes) override;

private:
    // The body header's bytes from the read offset; the count copied.
    size_t CopyHeader(char* to, size_t length);
    // The same from the current statistic's record, built now.
    size_t CopyRecord(const Statistic& statistic, char* to, size_t length);
    // The statistic at `position` in list order; null past the end. The
    // position, not an iterator, is kept between reads: a statistic may
    // leave the list between two of them.
    const Statistic* StatisticAt(UINT32 position) const;

    PerfLog* mLog;
    BodyHeader mHeader{};
    StatisticRecord mRecord{};
    UINT32 mStatistic = 0;
    UINT32 mReadOffset = 0;
    // False while the body header is delivered.
    bool mRecordPhase = false;
};

// Offers the global log's "PerfLog.bin" for upload, once: the start-up
// offers it right after the upload manager's fixed files.
void offerPerfLogUpload();

static_assert(sizeof(PerfLog::PerfLogBinaryDiags::BodyHeader) == 10944);
static_assert(offsetof(PerfLog::PerfLogBinaryDiags::BodyHeader, pauseReasons) == 128 &&
              offsetof(PerfLog::PerfLogBinaryDiags::BodyHeader, numRecords) == 136 &&
              offsetof(PerfLog::PerfLogBinaryDiags::BodyHeader, sampleCount) == 140 &&
              offsetof(PerfLog::PerfLogBinaryDiags::BodyHeader, records) == 144);
static_assert(sizeof(PerfLog::PerfLogBinaryDiags::StatisticRecord) == 7464);
static_assert(offsetof(PerfLog::PerfLogBinaryDiags::StatisticRecord, description) == 128 &&
              offsetof(PerfLog::PerfLogBinaryDiags::StatisticRecord, elementSize) == 256 &&
              offsetof(PerfLog::PerfLogBinaryDiags::StatisticRecord, logBytes) == 260 &&
              offsetof(PerfLog::PerfLogBinaryDiags::StatisticRecord, samples) == 264);
