#include "kernel/services/memPattern.h"

#include <algorithm>
#include <cstdio>
#include <string>

int HistoConfig = 1;
namespace {
int histoByteBins[kHistoByteBins] = {};
constexpr int kMismatchLinesMax = 20;
constexpr int kBarMax = 50;
constexpr int kBytesPerWord = 4;
constexpr int kByteBits = 8;
} // namespace
HISTO HistoByte = {kHistoByteBins, histoByteBins};
HISTO* pHistoByte = &HistoByte;

namespace {

UINT32 wordCount(UINT32 bytes) { return (bytes + 3) / 4; }

// Counts every differing byte of a mismatching word; the lowest bin.
int histogramCount(HISTO* histogram, const UINT32* word, UINT32 expected)
{
    const UINT32 differ = *word ^ expected;
    const int upperHalf = (reinterpret_cast<uintptr_t>(word) & kBytesPerWord) != 0 ? kBytesPerWord : 0;
    int lowest = -1;
    for (int byte = 0; byte < kBytesPerWord; ++byte) {
        if (((differ >> (byte * kByteBits)) & 0xFF) == 0) {
            continue;
        }
        histogramAdd(histogram, byte + upperHalf);
        lowest = lowest < 0 ? byte + upperHalf : lowest;
    }
    return lowest;
}

} // namespace

int memPatternWrite(void* address, UINT32 bytes, UINT32 start, UINT32 step)
{
    if (address == nullptr) {
        printf("Usage: %s <buffer-address>, <num-bytes>, <start-val>, <step-val>\n", "memPatternWrite");
        return 0;
    }
    auto* words = static_cast<UINT32*>(address);
    UINT32 value = start;
    for (UINT32 i = 0; i < wordCount(bytes); ++i, value += step) {
        words[i] = value;
    }
    return 0;
}

int memPatternCompare(const void* address, UINT32 bytes, UINT32 start, UINT32 step)
{
    const auto* words = static_cast<const UINT32*>(address);
    int mismatches = 0;
    const UINT32* first = nullptr;
    UINT32 value = start;
    for (UINT32 i = 0; i < wordCount(bytes); ++i, value += step) {
        if (words[i] != value) {
            first = first == nullptr ? &words[i] : first;
            ++mismatches;
        }
    }
    printf("Number of Mismatches: %5d\n", mismatches);
    if (first != nullptr) {
        // The next word may lie past the end: it is printed as found.
        printf("Location of first Mismatch: 0x%08x = 0x%08x 0x%08x\n", unsigned(uintptr_t(first)), first[0],
               first + 1 < words + wordCount(bytes) ? first[1] : 0u);
    }
    return mismatches;
}

int memPatternCompare2(const void* address, UINT32 bytes, UINT32 start, UINT32 step, HISTO* histogram)
{
    const auto* words = static_cast<const UINT32*>(address);
    int mismatches = 0;
    const UINT32* first = nullptr;
    UINT32 value = start;
    for (UINT32 i = 0; i < wordCount(bytes); ++i, value += step) {
        if (words[i] == value) {
            continue;
        }
        first = first == nullptr ? &words[i] : first;
        int bin = histogram != nullptr ? histogramCount(histogram, &words[i], value) : -1;
        if (++mismatches > kMismatchLinesMax) {
            continue;
        }
        if (histogram != nullptr) {
            printf("Mismatch: %p Expected: 0x%08x Found: 0x%08x  [Byte %d]\n", static_cast<const void*>(&words[i]),
                   value, words[i], bin);
        } else {
            printf("Mismatch: %p Expected: 0x%08x Found: 0x%08x\n", static_cast<const void*>(&words[i]), value,
                   words[i]);
        }
    }
    printf("Num of Mismatches: %5d\n", mismatches);
    printf("Location of first Mismatch: 0x%08x\n", unsigned(uintptr_t(first)));
    return mismatches;
}

int histogramInit(HISTO* histogram, int bins, int* binArray)
{
    histogram->numBins = bins;
    histogram->pBin = binArray;
    return histogramReset(histogram);
}

int histogramAdd(HISTO* histogram, int bin)
{
    if (histogram->pBin != nullptr && bin >= 0 && bin < histogram->numBins) {
        ++histogram->pBin[bin];
    }
    return 0;
}

int histogramReset(HISTO* histogram)
{
    if (histogram->pBin != nullptr) {
        std::fill(histogram->pBin, histogram->pBin + histogram->numBins, 0);
    }
    return 0;
}

int histogramShow(const HISTO* histogram)
{
    if (histogram == nullptr || histogram->pBin == nullptr || histogram->numBins <= 0) {
        printf("Histogram is not Properly Initialized\n");
        return -1;
    }
    const int largest = *std::max_element(histogram->pBin, histogram->pBin + histogram->numBins);
    const int width = std::min(largest, kBarMax);
    printf("Histogram has %d Bins:\n", histogram->numBins);
    for (int bin = 0; bin < histogram->numBins; ++bin) {
        const int count = histogram->pBin[bin];
        int stars = largest > 0 ? int(INT64(count) * width / largest) : 0;
        stars = count > 0 ? std::max(stars, 1) : 0;
        printf("\t%2d: %8d\t%s\n", bin, count, std::string(size_t(stars), '*').c_str());
    }
    return 0;
}
