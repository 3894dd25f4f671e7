#include "kernel/services/memoryIntegrityCheck.h"

#include <cstdio>
#include <cstring>

#include "kernel/board/bspGpio.h"
#include "kernel/board/bspTaskShow.h"
#include "kernel/board/pmuVariables.h"
#include "kernel/services/amitHistory.h"
#include "kernel/services/hibernation.h"
#include "kernel/services/memPattern.h"
#include "platform/vx/sdLib.h"

char amitResult = kAmitDramInvalid;
int AmitErrorInject = 0;

namespace {

// A new header's start value changes from run to run through the old
// checksum word; the step is odd, so no two pattern words are equal.
constexpr UINT32 kAmitStartSalt = 0x13579BDF;
constexpr UINT32 kAmitStep = 0x2468ACE1;
constexpr int kBitFadeMax = 99;
constexpr UINT32 kNvsIndexLimit = 1u << 29;
constexpr const char* kTestName = "Vx Kernel (A)utomated (M)emory (I)ntegrity (T)est";

UINT32* NVS_Base_Addr = nullptr;
UINT32 NVS_Size = 0;

struct Injection {
    int words;
    int hdr1Start;
    int hdr2Start;
    int hdr1Magic;
    int hdr2Magic;
    bool hdr1Sum;
    bool hdr2Sum;
};

Injection injectionOf(UINT32 word)
{
    return {int(word & 0xFF),         int((word >> 8) & 0x1F), int((word >> 13) & 0x1F), int((word >> 18) & 0x1F),
            int((word >> 23) & 0x1F), ((word >> 28) & 1) != 0, ((word >> 29) & 1) != 0};
}

UINT32 checksumOf(const AMIT_Hdr& h) { return h.magic + h.val_start + h.val_step; }

bool valid(const AMIT_Hdr& h) { return h.magic == kAmitMagic && h.chksum == checksumOf(h); }

void flipBit(UINT32& word, int bit)
{
    if (bit != 0) {
        word ^= 1u << bit;
    }
}

void injectHeader(AMIT_Hdr& h, int startBit, int magicBit, bool recompute)
{
    flipBit(h.val_start, startBit);
    flipBit(h.magic, magicBit);
    if (recompute) {
        h.chksum = checksumOf(h);
    }
}

void separator() { prBar(); }

struct Region {
    UINT32* nvs;
    AMIT_Hdr* hdr1;
    AMIT_Hdr* hdr2;
    UINT32* pattern;
};

// The header that describes the pattern in memory, or null.
struct HeaderCheck {
    const AMIT_Hdr* usable = nullptr;
    bool bothValid = false;
};

HeaderCheck checkHeaders(const Region& r)
{
    HeaderCheck check;
    if (memcmp(r.hdr1, r.hdr2, sizeof(AMIT_Hdr)) == 0) {
        if (valid(*r.hdr1)) {
            amitResult = kAmitAllPass;
            printf("AMIT Found that Both Headers Match and Appear to be Valid\n");
            check.usable = r.hdr1;
            check.bothValid = true;
        } else {
            printf("AMIT Hdr-Mirror matches, but is not valid ... Likely that no Pattern has been established\n");
            amitResult = kAmitEqualBadHdr;
        }
        return check;
    }
    printf("AMIT Hdr-Mirror does not match, checking for validity of either Header...\n");
    const bool v1 = valid(*r.hdr1);
    const bool v2 = valid(*r.hdr2);
    if (v1 && v2) {
        printf("Both    AMIT Headers are Valid (Yet, they do not match!  Not Trust-able)\n");
        amitHdrShow("HDR1", r.hdr1);
        amitHdrShow("HDR2", r.hdr2);
        amitResult = kAmitInequalGoodHdr;
    } else if (v1) {
        printf("First   AMIT Header is Valid\n");
        check.usable = r.hdr1;
    } else if (v2) {
        printf("Second  AMIT Header is Valid\n");
        check.usable = r.hdr2;
    } else {
        printf("Neither AMIT Header is Valid\n");
        amitHdrShow("HDR1", r.hdr1);
        amitHdrShow("HDR2", r.hdr2);
        amitResult = kAmitNoHdr;
    }
    return check;
}

// The first intact word from `index` on, round the pattern once;
// kAmitPatternWords when there is none.
UINT32 nextIntactWord(const Region& r, const AMIT_Hdr& h, UINT32 index)
{
    for (UINT32 tried = 0; tried < kAmitPatternWords; ++tried, index = (index + 1) % kAmitPatternWords) {
        if (r.pattern[index] == h.val_start + index * h.val_step) {
            return index;
        }
    }
    return kAmitPatternWords;
}

// The walk may come back to a word it corrupted already; it takes the next
// intact one instead, so that `count` words really differ (or all do).
void corruptPattern(const Region& r, const AMIT_Hdr& h, int count)
{
    printf(">>>>>>  AMIT Pattern is Being Intentially Corrupted (max==%d)...\n", count);
    UINT32 index = h.chksum & 0xFFFF;
    for (int i = 0; i < count; ++i) {
        index = nextIntactWord(r, h, index % kAmitPatternWords);
        if (index == kAmitPatternWords) {
            return;
        }
        UINT32& word = r.pattern[index];
        word ^= 1u << (word & 0x1F);
        index += word & 0xFFFF;
    }
}

// Compares the pattern with the header; the number of mismatches.
int comparePattern(const Region& r, const AMIT_Hdr& h)
{
    printf("AMIT Pattern Comparison for 0x%08x Bytes...\n", unsigned(kAmitPatternBytes));
    if ((HistoConfig & 1) != 0) {
        histogramReset(pHistoByte);
    }
    int mismatches = memPatternCompare2(r.pattern, kAmitPatternBytes, h.val_start, h.val_step, pHistoByte);
    if (mismatches == 0) {
        printf("AMIT Pattern Comparison PASSED\n");
        return 0;
    }
    amitResult = mismatches <= kBitFadeMax ? char('0' + mismatches / 10) : kAmitCorruptPattern;
    separator();
    separator();
    printf("\tFAILED TO PASS %s\n", kTestName);
    printf("\tCORRUPTION OF MEMORY FROM PREVIOUS BOOT IS LIKELY\n");
    separator();
    histogramShow(pHistoByte);
    separator();
    return mismatches;
}

// Returns whether a comparison ran and found the pattern intact.
bool testPattern(const Region& r, bool inMemory, HeaderCheck* check)
{
    if (!inMemory) {
        amitResult = kAmitDramInvalid;
        return false;
    }
    printf("AMIT Found that PMU Says PowerBounceDelay was: [ %5d ms ]\n", pmuGet("b", 0, 0));
    amitResult = kAmitCorruptHdr;
    const Injection inject = injectionOf(UINT32(AmitErrorInject));
    injectHeader(*r.hdr1, inject.hdr1Start, inject.hdr1Magic, inject.hdr1Sum);
    injectHeader(*r.hdr2, inject.hdr2Start, inject.hdr2Magic, inject.hdr2Sum);
    *check = checkHeaders(r);
    if (check->usable == nullptr) {
        printf("AMIT Hdr-Mirror is Not Valid\n");
        return false;
    }
    printf("AMIT Hdr-Mirror is Valid!!\n");
    amitHdrShow("HDR", check->usable);
    if (inject.words > 0) {
        corruptPattern(r, *check->usable, inject.words);
    }
    return comparePattern(r, *check->usable) == 0;
}

void repairHeaders(const Region& r, const HeaderCheck& check, bool intact)
{
    if (check.bothValid && intact) {
        printf("AMIT Found Both Headers Match and the Memory Pattern is Valid\n");
    }
    if (check.usable == nullptr) {
        AMIT_Hdr fresh{kAmitMagic, kAmitMagic ^ r.hdr1->chksum ^ kAmitStartSalt, kAmitStep, 0};
        fresh.chksum = checksumOf(fresh);
        *r.hdr1 = fresh;
        *r.hdr2 = fresh;
    } else if (check.usable == r.hdr1) {
        *r.hdr2 = *r.hdr1;
    } else {
        *r.hdr1 = *r.hdr2;
    }
    if (!check.bothValid) {
        printf("AMIT Hdr-Mirror has been Fixed-Up\n");
        amitHdrShow("HDR", r.hdr1);
    }
}

} // namespace

int amitFailed() { return amitResult != kAmitAllPass && amitResult != kAmitDramInvalid; }

void amitHdrShow(const char* label, const AMIT_Hdr* h)
{
    printf("%s: (@0x%08x) MAGIC==0x%08x, Start==0x%08x, Step==0x%08x, ChkSum==0x%08x\n", label, unsigned(uintptr_t(h)),
           h->magic, h->val_start, h->val_step, h->chksum);
}

// A cold run is recorded like any other: the history shows every boot.
void vxUtilAMIT()
{
    separator();
    printf("%s ...\n", kTestName);
    separator();
    void* base = nullptr;
    SD_ID region = vx::sdOpen("/AMIT", 0, 0, 0, 0, 0, &base);
    if (region == nullptr || base == nullptr) {
        printf("\n\n********** AMIT FAILED TO OPEN SD REGION ********** \n\n");
        return;
    }
    auto* bytes = static_cast<UINT8*>(base);
    const Region r{reinterpret_cast<UINT32*>(bytes), reinterpret_cast<AMIT_Hdr*>(bytes + kAmitHdr1Offset),
                   reinterpret_cast<AMIT_Hdr*>(bytes + kAmitHdr2Offset),
                   reinterpret_cast<UINT32*>(bytes + kAmitPatternOffset)};
    nvsInit(r.nvs, kAmitNvsSize);
    printf("NVS Data:\n");
    for (UINT32 i = 0; i < kAmitNvsSize / 4; ++i) {
        printf("\t@%2d\t0x%08x\n", int(i), nvsRead(i));
    }
    nvsWrite(0, kAmitNvsWord0);
    printf("pHdr1==0x%08x, pHdr2==0x%08x, pPattern==0x%08x, Pattern Size==0x%08x\n", unsigned(uintptr_t(r.hdr1)),
           unsigned(uintptr_t(r.hdr2)), unsigned(uintptr_t(r.pattern)), unsigned(kAmitPatternBytes));

    const bool batteryOn = bspBootedWithBatteryOn() != 0;
    const bool restored = getHibernationDone() != 0;
    const bool inMemory = batteryOn || restored;
    printf("AMIT Found DRAM Battery %s and %s Valid Hibernation Record: Valid AMIT Pattern %s\n",
           batteryOn ? "ON" : "OFF", restored ? "a" : "NO", inMemory ? "should be in Memory" : "NOT available");

    HeaderCheck check;
    const bool intact = testPattern(r, inMemory, &check);
    const char result[2] = {amitResult, '\0'};
    (void)amitHistoryExtend(result); // it prints whether the history was written
    repairHeaders(r, check, intact);
    if (!intact) {
        printf("AMIT Pattern Write for 0x%08x Bytes...\n", unsigned(kAmitPatternBytes));
        memPatternWrite(r.pattern, kAmitPatternBytes, r.hdr1->val_start, r.hdr1->val_step);
        printf("AMIT Pattern Established\n");
    }
    printf("AMIT Pattern is Ready for the Next Iteration\n");
    separator();
}

int nvsInit(void* base, UINT32 size)
{
    NVS_Base_Addr = static_cast<UINT32*>(base);
    NVS_Size = size;
    return 0;
}

UINT32* nvsPtr(UINT32 index)
{
    if (NVS_Base_Addr == nullptr || index >= kNvsIndexLimit || 4 * index >= NVS_Size) {
        return nullptr;
    }
    return NVS_Base_Addr + index;
}

UINT32 nvsRead(UINT32 index)
{
    UINT32* word = nvsPtr(index);
    return word != nullptr ? *word : 0;
}

UINT32 nvsWrite(UINT32 index, UINT32 value)
{
    UINT32* word = nvsPtr(index);
    if (word == nullptr) {
        return 0;
    }
    *word = value;
    return *word;
}
