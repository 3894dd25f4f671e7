/*
 * Delivers a performance log as a stream of bytes, a body header and then one fixed-size record
 * per statistic, in pieces as large as the reader asks for. Opening copies the log's state into
 * the header and rewinds; each read resumes at the saved offset in the header or in the current
 * record. The log's name and sample times are thus fixed at opening, while samples are fetched
 * during the reads, under the log's lock. A read closes the file itself when no further statistic
 * is found.
 */
#include "ixo/eventlog/PerfLogBinaryDiags.h"

#include <algorithm>
#include <cstring>

namespace {

// Zero-padded; not terminated when the text fills the field.
void boundedCopy(char (&to)[PerfLog::PerfLogBinaryDiags::kNameSize], const std::string& text)
{
    // Clearing first also removes what a longer text left behind, since the same record is filled
    // again for each statistic. A name of 5 characters is followed by 123 zeros.
    memset(to, 0, sizeof to);
    memcpy(to, text.data(), std::min(text.size(), sizeof to));
}

} // namespace

void offerPerfLogUpload()
{
    // The upload manager keeps the file for the life of the process.
    static PerfLog::PerfLogBinaryDiags* offered = nullptr;
    if (offered == nullptr) {
        offered = new PerfLog::PerfLogBinaryDiags(PerfLog::GetInstance());
        DiagnosticsUploadManager::GetInstance()->files.push_back(offered);
    }
}

// The log is kept by pointer and used by later opens and reads, so it must outlive this object.
PerfLog::PerfLogBinaryDiags::PerfLogBinaryDiags(PerfLog* log)
    : BinaryDiagFile("PerfLog.bin", kPerfLog, kDataVersion, 0), mLog(log)
{
}

StatusCode PerfLog::PerfLogBinaryDiags::Open()
{
    (void)BinaryDiagFile::Open(); // always succeeds
    {
        // One hold covers the whole copy, so that the sample count and the sample times belong
        // together.
        LockObject::SharedLockInstance hold(&mLog->mLock);
        boundedCopy(mHeader.name, mLog->mName);
        mHeader.pauseReasons = mLog->mPauseReasons;
        mHeader.numRecords = kSamples;
        mHeader.sampleCount = mLog->mSampleCount;
        std::copy(std::begin(mLog->mRecords), std::end(mLog->mRecords), std::begin(mHeader.records));
        // Without this rewind a second open would continue where the last read stopped.
        mStatistic = 0;
        mReadOffset = 0;
        mRecordPhase = false;
    }
    if (PerfLogTraceDiags.IsTracing()) {
        PerfLogTraceDiags << "PerfLogBinaryDiags::Open " << std::endl;
    }
    return StatusCode::Success;
}

StatusCode PerfLog::PerfLogBinaryDiags::Close()
{
    (void)BinaryDiagFile::Close(); // always succeeds
    if (PerfLogTraceDiags.IsTracing()) {
        PerfLogTraceDiags << "PerfLogBinaryDiags::Close " << std::endl;
    }
    return StatusCode::Success;
}

int PerfLog::PerfLogBinaryDiags::Read(void* buffer, int nbytes)
{
    // Held for the whole call: the pointers that StatisticAt returns are used only under this
    // lock, and the next read looks its statistic up again.
    LockObject::SharedLockInstance hold(&mLog->mLock);
    const bool tracing = PerfLogTraceDiags.IsTracing();
    if (tracing) {
        PerfLogTraceDiags << "PerfLog::PerfLogBinaryDiags::Read " << nbytes << std::endl;
    }
    if (complete) {
        if (tracing) {
            PerfLogTraceDiags << "PerfLog::PerfLogBinaryDiags::Read Complete " << std::endl;
        }
        return 0;
    }
    char* to = static_cast<char*>(buffer);
    // A negative count becomes 0; converted directly it would turn into a huge size.
    size_t left = nbytes > 0 ? static_cast<size_t>(nbytes) : 0;
    size_t total = 0;
    if (!mRecordPhase) {
        size_t copied = CopyHeader(to, left);
        to += copied;
        total += copied;
        left -= copied;
        // With no statistic listed the file ends after the body header.
        if (mRecordPhase && StatisticAt(mStatistic) == nullptr) {
            (void)Close(); // always succeeds
        }
    }
    // One read may cross several records. A first read of 20000 bytes takes 10944 of header, 7464
    // for the first record and 1592 of the second; the next read goes on at offset 1592.
    while (left > 0 && !complete) {
        const Statistic* statistic = StatisticAt(mStatistic);
        if (statistic == nullptr) {
            (void)Close(); // statistics left the list since the previous read
            break;
        }
        size_t copied = CopyRecord(*statistic, to, left);
        to += copied;
        total += copied;
        left -= copied;
        if (mReadOffset == sizeof(StatisticRecord)) {
            mReadOffset = 0;
            // Looking ahead closes the file in the same read that delivers the last byte, and that
            // read still returns its count.
            if (StatisticAt(++mStatistic) == nullptr) {
                if (tracing) {
                    PerfLogTraceDiags << "PerfLog::PerfLogBinaryDiags::read all entries " << std::endl;
                }
                (void)Close(); // always succeeds
            }
        }
    }
    if (tracing) {
        PerfLogTraceDiags << "PerfLog::PerfLogBinaryDiags::Read end " << total << " " << left << std::endl;
    }
    return static_cast<int>(total);
}

size_t PerfLog::PerfLogBinaryDiags::CopyHeader(char* to, size_t length)
{
    // The offset is below the header's size here, because reaching that size resets it and starts
    // the records. Reads of 4096 bytes take 4096, 4096 and then 2752 bytes of header.
    const size_t copied = std::min(sizeof(BodyHeader) - mReadOffset, length);
    memcpy(to, reinterpret_cast<const char*>(&mHeader) + mReadOffset, copied);
    mReadOffset += static_cast<UINT32>(copied);
    if (PerfLogTraceDiags.IsTracing()) {
        PerfLogTraceDiags << "PerfLog::PerfLogBinaryDiags::Read copyHeader " << sizeof(BodyHeader) << " " << copied
                          << std::endl;
    }
    if (mReadOffset == sizeof(BodyHeader)) {
        mReadOffset = 0;
        mRecordPhase = true;
    }
    return copied;
}

size_t PerfLog::PerfLogBinaryDiags::CopyRecord(const Statistic& statistic, char* to, size_t length)
{
    // The whole record is built on each call, even when the read resumes in its middle.
    boundedCopy(mRecord.name, statistic.Name());
    boundedCopy(mRecord.description, statistic.Description());
    mRecord.elementSize = Statistic::kElementSize;
    mRecord.logBytes = Statistic::kLogBytes;
    for (UINT32 slot = 0; slot < kSamples; ++slot) {
        mRecord.samples[slot] = statistic.Sample(slot);
    }
    const bool tracing = PerfLogTraceDiags.IsTracing();
    if (tracing) {
        PerfLogTraceDiags << "name = " << statistic.Name() << " desc " << statistic.Description() << std::endl
                          << " logBytes " << mRecord.logBytes << " log[0] " << mRecord.samples[0] << std::endl;
    }
    const size_t copied = std::min(sizeof(StatisticRecord) - mReadOffset, length);
    memcpy(to, reinterpret_cast<const char*>(&mRecord) + mReadOffset, copied);
    // Read, not this method, resets the offset at the record's end, as it must also move to the
    // next statistic.
    mReadOffset += static_cast<UINT32>(copied);
    if (tracing) {
        PerfLogTraceDiags << "PerfLog::PerfLogBinaryDiags::Read copyRecord " << mReadOffset << " " << copied
                          << std::endl;
    }
    return copied;
}

const PerfLog::Statistic* PerfLog::PerfLogBinaryDiags::StatisticAt(UINT32 position) const
{
    // Counts from the front of the list; a position equal to its length runs out of the loop and
    // gives the null that ends the file.
    UINT32 index = 0;
    for (auto it = mLog->mStatistics.begin(); it != mLog->mStatistics.end(); ++it, ++index) {
        if (index == position) {
            return it.get();
        }
    }
    return nullptr;
}
