/*
 * Runs the SATA core through its library calls as a driver would, on disks backed by image files:
 * set up the adapter, start a channel, queue commands, wait for callbacks. At interrupt level
 * serviceInterrupt calls the library's service routine, and completed and notified store what they
 * are given in one locked record, which the tests poll. A channel takes commands only once
 * startChannel has turned its DMA on. The UDMA commands of a test share one PRD table, which must
 * stay unchanged while a command uses it. A second fixture checks the wiring of each board type.
 */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <span>
#include <unistd.h>
#include <vector>

#include "platform/board/boardDescription.h"
#include "platform/board/driveBays.h"
#include "platform/board/gpioPins.h"
#include "platform/board/mvSataCore.h"
#include "platform/board/regBus.h"
#include "platform/board/sataDisk.h"
#include "platform/board/sataDiskIdentity.h"
#include "platform/vx/intLib.h"
#include "tests/support/BayDiskImage.h"
#include "tests/support/BoardTestSupport.h"
#include "tests/support/DmaTestSupport.h"

namespace {

using boardtest::eventually;

constexpr UINT64 kGiB = 1ull << 30;
constexpr MV_U8 kChannel = 0;    // bay 0 on the 5-slot board
constexpr MV_U8 kHotChannel = 1; // bay 5
constexpr int kHotBay = 5;
constexpr UINT32 kSector = 512;

using dmatest::busAddress;
using Buffers = std::vector<std::span<UINT8>>;

// What one completion callback was given. The registers are held by value, so nothing depends on
// the library's pointer once the callback has returned.
struct Completion {
    MV_U8 channel;
    MV_COMPLETION_TYPE type;
    void* commandId;
    MV_U32 cause;
    MV_STORAGE_DEVICE_REGISTERS regs;
};
// The third field takes the callback's param2, which for a cable event is the channel.
struct Event {
    MV_EVENT_TYPE type;
    MV_U32 param1;
    MV_U32 channel;
};

// What the callbacks saw (they are plain functions, called at interrupt level).
struct Seen {
    // Guards both lists, as the callbacks append to them while the test thread searches them.
    std::mutex mutex;
    std::vector<Completion> completions;
    std::vector<Event> events;
};
// The record is created on first use and lives on from test to test, so SetUp has to empty it.
Seen& seen()
{
    static Seen s;
    return s;
}

// Copies the registers, so regs must not be null.
MV_BOOLEAN completed(MV_SATA_ADAPTER*, MV_U8 channel, MV_COMPLETION_TYPE type, void* id, MV_U32 cause, MV_U32,
                     MV_STORAGE_DEVICE_REGISTERS* regs)
{
    std::lock_guard<std::mutex> lock(seen().mutex);
    seen().completions.push_back({channel, type, id, cause, *regs});
    return MV_TRUE;
}

MV_BOOLEAN notified(MV_SATA_ADAPTER*, MV_EVENT_TYPE type, MV_U32 param1, MV_U32 param2)
{
    std::lock_guard<std::mutex> lock(seen().mutex);
    seen().events.push_back({type, param1, param2});
    return MV_TRUE;
}

// The adapter arrives as the argument that SetUp gave to intConnect.
void serviceInterrupt(MV_SATA_ADAPTER* adapter) { (void)vx::mvSataInterruptServiceRoutine(adapter); }

// The alignment is a demand of the core: a table address that is off by 8 is refused with
// BAD_PARAMS.
struct alignas(16) PrdTable {
    mvSataEdmaPRDEntry entries[kMvPrdMaxEntries];
};

// A channel record and the two queues it uses. SetUp stores raw pointers into the vectors, so they
// must not be resized while the adapter is in use.
struct ChannelMemory {
    MV_SATA_CHANNEL record{};
    std::vector<UINT8> requestQ = std::vector<UINT8>(4096);
    std::vector<UINT8> responseQ = std::vector<UINT8>(1024);
};

class MvSataCoreModel : public teststate::TempStateFolderTest {
protected:
    void SetUp() override
    {
        TempStateFolderTest::SetUp();
        vx::sataDisksReset();
        makeDisk(0);
        makeDisk(kHotBay);
        vx::boardPinsReset();
        // The mSATA module in bay 5 is powered by GPIO 66, as the firmware does.
        vx::write32(vx::gpioOutputEnableClear(2), 0x4);
        // GPIO 66 is pin 66 - 64 = 2 of the third group of 32, hence register group 2 and mask
        // 0x4.
        vx::write32(vx::gpioDataOutSet(2), 0x4);
        // Stops here if the bay did not get its power, as tests on channel 1 would otherwise fail
        // later with less to go on.
        ASSERT_TRUE(vx::sataDiskLinkUp(kHotBay));
        {
            // Emptied before the interrupt is connected, so nothing that belongs to this test is
            // lost. The inner block frees the lock before the library calls below, which may lead
            // to callbacks that take it.
            std::lock_guard<std::mutex> lock(seen().mutex);
            seen().completions.clear();
            seen().events.clear();
        }
        mAdapter.adapterIoBaseAddress = kMvSataCoreIoBase;
        mAdapter.mvSataEventNotify = notified;
        ASSERT_EQ(vx::mvSataInitAdapter(&mAdapter), MV_TRUE);
        for (unsigned n = 0; n < 2; ++n) {
            mChannels[n].record.requestQ = mChannels[n].requestQ.data();
            mChannels[n].record.responseQ = mChannels[n].responseQ.data();
            // In this mode a channel holds one command at a time; a second one is refused as FULL.
            mChannels[n].record.queuedDMA = MV_EDMA_MODE_NOT_QUEUED;
            mAdapter.sataChannel[n] = &mChannels[n].record;
        }
        // The handler is connected first, then the vector enabled, then the adapter unmasked, so
        // no interrupt can arrive without a handler.
        ASSERT_EQ(vx::intConnect(INUM_TO_IVEC(kMvSataIntVector), reinterpret_cast<VOIDFUNCPTR>(serviceInterrupt),
                                 reinterpret_cast<_Vx_usr_arg_t>(&mAdapter)),
                  OK);
        ASSERT_EQ(vx::intEnable(kMvSataIntVector), OK);
        ASSERT_EQ(vx::mvSataUnmaskAdapterInterrupt(&mAdapter), MV_TRUE);
    }
    // Goes backwards through SetUp. The adapter is shut down before its handler is taken away, and
    // the disks are reset before the base class deals with the folder that holds their images.
    // intDisconnect gets the same handler and argument as intConnect, which is how the entry is
    // matched.
    void TearDown() override
    {
        (void)vx::mvSataShutdownAdapter(&mAdapter);
        (void)vx::intDisable(kMvSataIntVector);
        (void)vx::intDisconnect(INUM_TO_IVEC(kMvSataIntVector), reinterpret_cast<VOIDFUNCPTR>(serviceInterrupt),
                                reinterpret_cast<_Vx_usr_arg_t>(&mAdapter));
        vx::sataDisksReset();
        vx::boardPinsReset();
        TempStateFolderTest::TearDown();
    }

    std::string imagePath(int bay) const { return teststate::bayImagePath(stateFolder(), bay); }

    // 1 GiB is 2,097,152 sectors of 512 bytes, the count the identify tests expect.
    void makeDisk(int bay) { (void)teststate::makeBayDisk(stateFolder(), bay, "rotating", kGiB, "SERIAL1"); }

    // The glue's channel start: PHY on, reset, soft reset, disk set-up, EDMA on.
    void startChannel(MV_U8 channel)
    {
        // The order matters. There is no link until spin-up, and both the soft reset and
        // mvInitSataDisk are refused once EDMA is on, so turning it on comes last. A failed ASSERT
        // leaves just this helper, and the test goes on.
        ASSERT_EQ(vx::mvSataEnableStaggeredSpinUp(&mAdapter, channel), MV_TRUE);
        ASSERT_EQ(vx::mvSataConfigureChannel(&mAdapter, channel), MV_TRUE);
        MV_STORAGE_DEVICE_REGISTERS regs{};
        ASSERT_EQ(vx::mvStorageDevATASoftResetDevice(&mAdapter, channel, 0, &regs), MV_TRUE);
        MV_SATA_IDENTIFY_INFO info{};
        ASSERT_EQ(vx::mvInitSataDisk(&mAdapter, channel, 0, &info, nullptr), MV_TRUE);
        ASSERT_EQ(vx::mvSataEnableChannelDma(&mAdapter, channel), MV_TRUE);
    }

    // Fills the PRD table from the buffers (each a whole entry).
    void prdsFill(const Buffers& buffers)
    {
        // Needs at least one buffer, because the end flag goes on entry size() - 1, and no more
        // than kMvPrdMaxEntries.
        for (size_t n = 0; n < buffers.size(); ++n) {
            UINT32 bytes = UINT32(buffers[n].size());
            // Writing the whole entry also wipes an end flag left by an earlier, shorter table. A
            // 64 KiB buffer is masked to a byte count of 0, which the core takes as a full entry.
            mPrds->entries[n] = {busAddress(buffers[n].data()), bytes & kMvPrdByteCountMask, 0, 0};
        }
        // The core reads entries up to this flag, so stale entries behind it do no harm. A table
        // without the flag is refused.
        mPrds->entries[buffers.size() - 1].byteCount |= kMvPrdEndOfTable;
    }

    // Builds the command without sending it. It carries the address of the table and not a copy,
    // so prdsFill may come before or after this call but must come before queueing.
    MV_QUEUE_COMMAND_INFO udma(bool write, UINT64 lba, MV_U32 sectors, void* id)
    {
        MV_QUEUE_COMMAND_INFO info{};
        info.type = MV_QUEUED_COMMAND_TYPE_UDMA;
        MV_UDMA_COMMAND_PARAMS& u = info.commandParams.udmaCommand;
        u.readWrite = write ? MV_UDMA_TYPE_WRITE : MV_UDMA_TYPE_READ;
        u.isEXT = MV_TRUE;
        u.lowLBAAddress = MV_U32(lba);
        // A 48-bit address is split into its low 32 bits and bits 32 to 47; the cast drops
        // anything higher.
        u.highLBAAddress = MV_U16(lba >> 32);
        u.numOfSectors = sectors;
        u.prdLowAddr = busAddress(mPrds->entries);
        u.callBack = completed;
        u.commandId = id;
        return info;
    }

    // words counts 16-bit words and not bytes, so a 512-byte identify block is 256. A command
    // without data passes a null buffer and 0.
    MV_QUEUE_COMMAND_INFO pio(MV_NON_UDMA_PROTOCOL protocol, MV_U8 command, MV_U16* buffer, MV_U32 words, void* id)
    {
        MV_QUEUE_COMMAND_INFO info{};
        info.type = MV_QUEUED_COMMAND_TYPE_NONE_UDMA;
        MV_NONE_UDMA_COMMAND_PARAMS& p = info.commandParams.NoneUdmaCommand;
        p.protocolType = protocol;
        p.bufPtr = buffer;
        p.count = words;
        p.command = command;
        p.callBack = completed;
        p.commandId = id;
        return info;
    }

    // Copies the first completion with this id and leaves out alone if there is none, so it can be
    // polled. Ids from nextId differ within a test, so the first match is the one wanted.
    static bool completionOf(void* id, Completion* out)
    {
        std::lock_guard<std::mutex> lock(seen().mutex);
        for (const Completion& c : seen().completions) {
            if (c.commandId == id) {
                *out = c;
                return true;
            }
        }
        return false;
    }
    static size_t completionCount()
    {
        std::lock_guard<std::mutex> lock(seen().mutex);
        return seen().completions.size();
    }
    // Searches all events since SetUp, so it tells that an event has happened during the test, not
    // that it was the latest.
    static bool eventSeen(MV_U32 param1, MV_U32 channel)
    {
        std::lock_guard<std::mutex> lock(seen().mutex);
        for (const Event& e : seen().events) {
            if (e.type == MV_EVENT_TYPE_SATA_CABLE && e.param1 == param1 && e.channel == channel) {
                return true;
            }
        }
        return false;
    }

    // Queues and waits for the completion.
    Completion run(MV_U8 channel, MV_QUEUE_COMMAND_INFO info)
    {
        Completion c{};
        // The id is kept in a different parameter block for each kind of command, so the type
        // decides which one to read.
        void* id = info.type == MV_QUEUED_COMMAND_TYPE_UDMA ? info.commandParams.udmaCommand.commandId
                                                            : info.commandParams.NoneUdmaCommand.commandId;
        EXPECT_EQ(vx::mvSataQueueCommand(&mAdapter, channel, &info), MV_QUEUE_COMMAND_RESULT_OK);
        // If the wait runs out, the failure is recorded here and the caller gets a zeroed
        // Completion.
        EXPECT_TRUE(eventually([&] { return completionOf(id, &c); }));
        return c;
    }

    // Ids are counter values in the shape of pointers, to be compared and not dereferenced. They
    // start at 1, so none is null.
    void* nextId() { return reinterpret_cast<void*>(uintptr_t(++mIds)); }

    static std::vector<UINT8> pattern(size_t bytes, UINT8 seed)
    {
        std::vector<UINT8> data(bytes);
        for (size_t i = 0; i < bytes; ++i) {
            // i * 7 repeats every 256 bytes, which alone would make all sectors alike. Adding i /
            // 512 shifts each sector by one, so swapped sectors show up: with seed 1, byte 0 is 1
            // and byte 512 is 2.
            data[i] = UINT8(seed + i * 7 + i / 512);
        }
        return data;
    }

    // Reads the image file directly, without the core, so it shows what has really reached the
    // file. Bytes that cannot be read stay 0.
    std::vector<UINT8> imageRead(int bay, UINT64 lba, size_t bytes) const
    {
        std::vector<UINT8> image(bytes);
        std::ifstream file(imagePath(bay), std::ios::binary);
        // Sector 0x1000, for example, begins at byte 0x200000.
        file.seekg(std::streamoff(lba * kSector));
        file.read(reinterpret_cast<char*>(image.data()), std::streamsize(bytes));
        return image;
    }

    MV_SATA_ADAPTER mAdapter{};
    ChannelMemory mChannels[2];
    std::unique_ptr<PrdTable> mHeapPrds = std::make_unique<PrdTable>();
    PrdTable* mPrds = mHeapPrds.get(); // the heap's, unless a test places it
    uintptr_t mIds = 0;
};

TEST_F(MvSataCoreModel, TheFiveSlotBoardWiresItsTwoChannelsToBaysZeroAndFive)
{
    EXPECT_EQ(vx::mvSataCoreBayOfChannel(0), 0);
    EXPECT_EQ(vx::mvSataCoreBayOfChannel(1), 5);
    EXPECT_EQ(mAdapter.numberOfChannels, 2);
    EXPECT_EQ(mAdapter.sataAdapterGeneration, 2);
    // The same base address is refused here only because SetUp has already bound the core to
    // mAdapter.
    MV_SATA_ADAPTER other{};
    other.adapterIoBaseAddress = kMvSataCoreIoBase;
    EXPECT_EQ(vx::mvSataInitAdapter(&other), MV_FALSE) << "the core is bound to one record";
}

TEST_F(MvSataCoreModel, TheLinkComesUpWithSpinUpAndTheDiskIdentifies)
{
    MV_U32 sstatus = 0;
    EXPECT_EQ(vx::mvSataIsStorageDeviceConnected(&mAdapter, kChannel, &sstatus), MV_FALSE);
    EXPECT_EQ(sstatus, 0x4u) << "PHY offline until spin-up";
    EXPECT_EQ(vx::mvStorageIsDeviceBsyBitOff(&mAdapter, kChannel, nullptr), MV_FALSE);

    ASSERT_EQ(vx::mvSataEnableStaggeredSpinUp(&mAdapter, kChannel), MV_TRUE);
    EXPECT_EQ(vx::mvSataIsStorageDeviceConnected(&mAdapter, kChannel, &sstatus), MV_TRUE);
    // Reading from the lowest digit: 3 is a device with its link up, 2 is the speed and 1 is the
    // active power state. The 4 seen before spin-up is the lowest digit too, and means the PHY is
    // offline.
    EXPECT_EQ(sstatus, 0x123u) << "device, 3.0G, active";
    ASSERT_EQ(vx::mvSataConfigureChannel(&mAdapter, kChannel), MV_TRUE);
    EXPECT_EQ(mChannels[0].record.deviceType, MV_SATA_DEVICE_TYPE_ATA_DISK);
    EXPECT_EQ(mChannels[0].record.sectorSize, kSector);
    MV_STORAGE_DEVICE_REGISTERS regs{};
    EXPECT_EQ(vx::mvStorageIsDeviceBsyBitOff(&mAdapter, kChannel, &regs), MV_TRUE);
    // 0x80 is the BSY bit of the ATA status.
    EXPECT_EQ(regs.statusRegister & 0x80, 0);

    MV_SATA_IDENTIFY_INFO info{};
    std::vector<MV_U16> identify(256, 0);
    ASSERT_EQ(vx::mvInitSataDisk(&mAdapter, kChannel, 0, &info, identify.data()), MV_TRUE);
    EXPECT_EQ(info.sectors, kGiB / kSector);
    EXPECT_EQ(info.LBA48Supported, MV_TRUE);
    EXPECT_EQ(info.sectorSize, kSector);
    EXPECT_NE(identify[0], 0) << "the identify data came back";

    ASSERT_EQ(vx::mvSataEnableChannelDma(&mAdapter, kChannel), MV_TRUE);
    EXPECT_EQ(mChannels[0].record.queueCommandsEnabled, MV_TRUE);
    // The reset and the identify are refused while EDMA runs the channel, which is why
    // startChannel turns it on last.
    EXPECT_EQ(vx::mvStorageDevATASoftResetDevice(&mAdapter, kChannel, 0, &regs), MV_FALSE) << "EDMA is on";
    EXPECT_EQ(vx::mvInitSataDisk(&mAdapter, kChannel, 0, &info, nullptr), MV_FALSE);
}

TEST_F(MvSataCoreModel, WritesAndReadsOverSeveralPrdsReachTheImage)
{
    startChannel(kChannel);
    // A full 64 KiB entry (byte count 0) between two small ones.
    std::vector<UINT8> a = pattern(1024, 1), b = pattern(kMvPrdMaxBytes, 2), c = pattern(3072, 3);
    prdsFill({a, b, c});
    EXPECT_EQ(mPrds->entries[1].byteCount, 0u);
    // 1024 + 65536 + 3072 = 69632 bytes, or 136 sectors.
    const MV_U32 sectors = MV_U32((a.size() + b.size() + c.size()) / kSector);
    Completion done = run(kChannel, udma(true, 0x1000, sectors, nextId()));
    EXPECT_EQ(done.type, MV_COMPLETION_TYPE_NORMAL);
    EXPECT_EQ(done.cause, 0u);
    // The flush has to complete before the image is read, as a finished write alone does not
    // promise that the data is in the file.
    EXPECT_EQ(run(kChannel, pio(MV_NON_UDMA_PROTOCOL_NON_DATA, vx::kAtaFlushCacheExt, nullptr, 0, nextId())).type,
              MV_COMPLETION_TYPE_NORMAL);

    std::vector<UINT8> written = a;
    written.insert(written.end(), b.begin(), b.end());
    written.insert(written.end(), c.begin(), c.end());
    EXPECT_EQ(imageRead(0, 0x1000, written.size()), written) << "the flushed sectors are on the image";

    // Cut differently from the write, 512 + 65536 + 3584 bytes, so a mistake at the entry
    // boundaries cannot cancel itself out.
    std::vector<UINT8> first(kSector, 0), middle(kMvPrdMaxBytes, 0), rest(written.size() - kSector - kMvPrdMaxBytes, 0);
    prdsFill({first, middle, rest});
    EXPECT_EQ(run(kChannel, udma(false, 0x1000, sectors, nextId())).type, MV_COMPLETION_TYPE_NORMAL);
    // Growing first may move its storage, so this has to wait until the read is complete.
    first.insert(first.end(), middle.begin(), middle.end());
    first.insert(first.end(), rest.begin(), rest.end());
    EXPECT_EQ(first, written);
    EXPECT_EQ(mChannels[0].record.outstandingCommands, 0u);
}

// The sanitizer build places the map's memory away from its physical
// addresses: there only a core that translates bus addresses gets here.
TEST_F(MvSataCoreModel, APrdTableAndBuffersOfTheRamMapAreReachedByTheirPhysicalAddresses)
{
    constexpr UINT32 kDataBytes = 8 * kSector;
    dmatest::DriverMemory<PrdTable> ram(kDataBytes, 5);
    // Swapped before any command is built, since prdsFill and udma both go through mPrds. The
    // memory belongs to ram, so the commands must be over when the test body ends.
    mPrds = ram.control;
    startChannel(kChannel);

    prdsFill({ram.written});
    EXPECT_EQ(run(kChannel, udma(true, 0x2000, kDataBytes / kSector, nextId())).type, MV_COMPLETION_TYPE_NORMAL);
    // The read uses a different buffer from the write, so the data has to pass through the disk to
    // get there.
    prdsFill({ram.read});
    EXPECT_EQ(run(kChannel, udma(false, 0x2000, kDataBytes / kSector, nextId())).type, MV_COMPLETION_TYPE_NORMAL);
    EXPECT_TRUE(ram.readBack());
}

TEST_F(MvSataCoreModel, PioDataInLandsInTheCommandsBuffer)
{
    startChannel(kChannel);
    std::vector<MV_U16> identify(256, 0);
    Completion done =
        run(kChannel, pio(MV_NON_UDMA_PROTOCOL_PIO_DATA_IN, vx::kAtaIdentifyDevice, identify.data(), 256, nextId()));
    EXPECT_EQ(done.type, MV_COMPLETION_TYPE_NORMAL);
    // Words 100 to 102 hold the sector count, low word first. 2,097,152 is 0x200000, so word 101
    // is 0x20 and the other two are 0. Each word is widened before the shift, as a shift by 32
    // would not fit an int.
    UINT64 sectors = UINT64(identify[100]) | UINT64(identify[101]) << 16 | UINT64(identify[102]) << 32;
    EXPECT_EQ(sectors, kGiB / kSector);
}

TEST_F(MvSataCoreModel, QueueingRefusesWhatTheCoreCannotRun)
{
    std::vector<UINT8> data(kSector);
    prdsFill({data});
    // Queued before startChannel, so the refusal is due to DMA being off and not to the command,
    // which is a valid one.
    MV_QUEUE_COMMAND_INFO info = udma(false, 0, 1, nextId());
    EXPECT_EQ(vx::mvSataQueueCommand(&mAdapter, kChannel, &info), MV_QUEUE_COMMAND_RESULT_QUEUED_MODE_DISABLED);
    startChannel(kChannel);

    struct Case {
        const char* what;
        // Takes a valid one-sector read and makes it wrong, either in the command or in the PRD
        // table it points to.
        void (*spoil)(MV_QUEUE_COMMAND_INFO* info, PrdTable* prds);
        MV_QUEUE_COMMAND_RESULT expected;
    };
    const Case cases[] = {
        {"no sectors", [](MV_QUEUE_COMMAND_INFO* i, PrdTable*) { i->commandParams.udmaCommand.numOfSectors = 0; },
         MV_QUEUE_COMMAND_RESULT_BAD_PARAMS},
        {"a port multiplier port", [](MV_QUEUE_COMMAND_INFO* i, PrdTable*) { i->PMPort = 1; },
         MV_QUEUE_COMMAND_RESULT_BAD_PARAMS},
        {"a misaligned PRD table",
         [](MV_QUEUE_COMMAND_INFO* i, PrdTable*) { i->commandParams.udmaCommand.prdLowAddr += 8; },
         MV_QUEUE_COMMAND_RESULT_BAD_PARAMS},
        {"a PRD entry without memory", [](MV_QUEUE_COMMAND_INFO*, PrdTable* p) { p->entries[0].lowBaseAddr = 0; },
         MV_QUEUE_COMMAND_RESULT_BAD_PARAMS},
        {"a PRD entry in RAM no region holds",
         [](MV_QUEUE_COMMAND_INFO*, PrdTable* p) { p->entries[0].lowBaseAddr = dmatest::kUnheldRam; },
         MV_QUEUE_COMMAND_RESULT_BAD_PARAMS},
        {"a PRD table in RAM no region holds",
         [](MV_QUEUE_COMMAND_INFO* i, PrdTable*) { i->commandParams.udmaCommand.prdLowAddr = dmatest::kUnheldRam; },
         MV_QUEUE_COMMAND_RESULT_BAD_PARAMS},
        {"a PRD table without its last entry",
         [](MV_QUEUE_COMMAND_INFO*, PrdTable* p) {
             // Entry 0 is rewritten first with its own address, so the others copy a valid one.
             // Memory and sizes are all in order, and the missing end flag is the one thing left
             // to refuse.
             for (auto& e : p->entries) {
                 e = {p->entries[0].lowBaseAddr, kSector, 0, 0};
             }
         },
         MV_QUEUE_COMMAND_RESULT_BAD_PARAMS},
        {"a 28-bit command beyond 28 bits",
         [](MV_QUEUE_COMMAND_INFO* i, PrdTable*) {
             i->commandParams.udmaCommand.isEXT = MV_FALSE;
             // 0x0FFFFFFF is the last sector that 28 bits can name, so the second of the two
             // sectors falls at 0x10000000, just past the end.
             i->commandParams.udmaCommand.lowLBAAddress = 0x0FFFFFFF;
             i->commandParams.udmaCommand.numOfSectors = 2;
         },
         MV_QUEUE_COMMAND_RESULT_BAD_LBA_ADDRESS},
        {"PIO data without a buffer",
         [](MV_QUEUE_COMMAND_INFO* i, PrdTable*) {
             i->type = MV_QUEUED_COMMAND_TYPE_NONE_UDMA;
             i->commandParams.NoneUdmaCommand.protocolType = MV_NON_UDMA_PROTOCOL_PIO_DATA_IN;
             i->commandParams.NoneUdmaCommand.bufPtr = nullptr;
             i->commandParams.NoneUdmaCommand.count = 256;
         },
         MV_QUEUE_COMMAND_RESULT_BAD_PARAMS},
    };
    for (const Case& c : cases) {
        // Filled again on each pass because some cases spoil the table itself, which would carry
        // over into the next case.
        prdsFill({data});
        MV_QUEUE_COMMAND_INFO spoilt = udma(false, 0, 1, nextId());
        c.spoil(&spoilt, mPrds);
        EXPECT_EQ(vx::mvSataQueueCommand(&mAdapter, kChannel, &spoilt), c.expected) << c.what;
    }
    EXPECT_EQ(completionCount(), 0u) << "nothing refused completes";
    prdsFill({data});
    EXPECT_EQ(run(kChannel, udma(false, 0, 1, nextId())).type, MV_COMPLETION_TYPE_NORMAL) << "the channel still works";
}

TEST_F(MvSataCoreModel, AMediaErrorFailsItsCommandWithTheDriveRegistersAndTheNextOneRuns)
{
    startChannel(kChannel);
    ASSERT_EQ(vx::sataDiskMediaErrorAdd(0, 100, 199), OK);
    std::vector<UINT8> data(8 * kSector);
    prdsFill({data});
    // Sectors 150 to 157 lie inside the bad range of 100 to 199, while the read of 0 to 7 further
    // down stays clear of it.
    Completion failed = run(kChannel, udma(false, 150, 8, nextId()));
    EXPECT_EQ(failed.type, MV_COMPLETION_TYPE_ERROR);
    EXPECT_EQ(failed.cause, kMvEdmaCauseDeviceError);
    EXPECT_EQ(failed.regs.errorRegister & 0xFF, vx::kAtaErrorUnc);
    EXPECT_NE(failed.regs.statusRegister & vx::kAtaStatusErr, 0);
    // The channel is not started again in between, so this also shows that a failed command leaves
    // it running.
    EXPECT_EQ(run(kChannel, udma(false, 0, 8, nextId())).type, MV_COMPLETION_TYPE_NORMAL);
}

TEST_F(MvSataCoreModel, AnUnansweredCommandHoldsTheChannelUntilItIsStoppedAndNeverTouchesItsBufferAgain)
{
    startChannel(kChannel);
    // A stalled disk takes the command but gives no answer, which keeps it outstanding for the
    // checks below.
    ASSERT_EQ(vx::sataDiskStallSet(0, TRUE), OK);
    // Filled with a marker, so that data arriving late would show in the comparison at the end.
    std::vector<UINT8> late(kSector, 0xEE);
    prdsFill({late});
    void* lateId = nextId();
    MV_QUEUE_COMMAND_INFO info = udma(false, 0, 1, lateId);
    ASSERT_EQ(vx::mvSataQueueCommand(&mAdapter, kChannel, &info), MV_QUEUE_COMMAND_RESULT_OK);
    MV_QUEUE_COMMAND_INFO second = udma(false, 0, 1, nextId());
    EXPECT_EQ(vx::mvSataQueueCommand(&mAdapter, kChannel, &second), MV_QUEUE_COMMAND_RESULT_FULL);
    EXPECT_EQ(vx::mvStorageIsDeviceBsyBitOff(&mAdapter, kChannel, nullptr), MV_FALSE) << "busy with it";

    // The channel is stopped while the disk is still stalled. With the stall lifted first, the old
    // command could simply complete and nothing would be withdrawn.
    ASSERT_EQ(vx::mvSataDisableChannelDma(&mAdapter, kChannel), MV_TRUE);
    EXPECT_EQ(mChannels[0].record.queueCommandsEnabled, MV_FALSE);
    EXPECT_EQ(mChannels[0].record.outstandingCommands, 0u);
    ASSERT_EQ(vx::sataDiskStallSet(0, FALSE), OK); // the disk answers now
    ASSERT_EQ(vx::mvSataEnableChannelDma(&mAdapter, kChannel), MV_TRUE);
    std::vector<UINT8> data = pattern(kSector, 5);
    prdsFill({data});
    // Running another command to its end gives a late answer to the old one time to show up before
    // the two checks that follow.
    EXPECT_EQ(run(kChannel, udma(true, 8, 1, nextId())).type, MV_COMPLETION_TYPE_NORMAL) << "the next command runs";
    Completion none{};
    EXPECT_FALSE(completionOf(lateId, &none)) << "the withdrawn command never completes";
    EXPECT_EQ(late, std::vector<UINT8>(kSector, 0xEE)) << "nor lands in its buffer";
}

TEST_F(MvSataCoreModel, APulledDriveTurnsEdmaOffWithdrawsItsCommandAndReportsTheCable)
{
    startChannel(kHotChannel);
    ASSERT_EQ(vx::sataDiskStallSet(kHotBay, TRUE), OK);
    std::vector<UINT8> data(kSector, 0xEE);
    prdsFill({data});
    void* inFlight = nextId();
    MV_QUEUE_COMMAND_INFO info = udma(false, 0, 1, inFlight);
    ASSERT_EQ(vx::mvSataQueueCommand(&mAdapter, kHotChannel, &info), MV_QUEUE_COMMAND_RESULT_OK);

    ASSERT_EQ(vx::sataDiskPull(kHotBay), OK);
    // Waits for the report first, since the pull is handled at interrupt level; the state it
    // leaves behind is checked afterwards.
    ASSERT_TRUE(eventually([] { return eventSeen(MV_SATA_CABLE_EVENT_DISCONNECT, kHotChannel); }));
    EXPECT_EQ(vx::mvSataIsStorageDeviceConnected(&mAdapter, kHotChannel, nullptr), MV_FALSE);
    EXPECT_EQ(mChannels[1].record.queueCommandsEnabled, MV_FALSE);
    // The refused command has the same id as the withdrawn one, so the check below covers both.
    EXPECT_EQ(vx::mvSataQueueCommand(&mAdapter, kHotChannel, &info), MV_QUEUE_COMMAND_RESULT_QUEUED_MODE_DISABLED);
    Completion none{};
    EXPECT_FALSE(completionOf(inFlight, &none));

    ASSERT_EQ(vx::sataDiskInsert(kHotBay), OK);
    ASSERT_TRUE(eventually([] { return eventSeen(MV_SATA_CABLE_EVENT_CONNECT, kHotChannel); }));
    // Lifted before the channel is started, so the disk answers from the first command on.
    ASSERT_EQ(vx::sataDiskStallSet(kHotBay, FALSE), OK);
    // The pull turned DMA off, so the channel has to go through the whole start again.
    startChannel(kHotChannel);
    EXPECT_EQ(run(kHotChannel, udma(false, 0, 1, nextId())).type, MV_COMPLETION_TYPE_NORMAL);
    EXPECT_FALSE(completionOf(inFlight, &none)) << "the pulled drive's command stays withdrawn";
}

TEST_F(MvSataCoreModel, BayPowerReportsTheCableOnlyWhileThePhyIsOn)
{
    vx::write32(vx::gpioDataOutClear(2), 0x4); // bay 5 off before spin-up: nothing to report
    vx::write32(vx::gpioDataOutSet(2), 0x4);
    startChannel(kHotChannel);
    vx::write32(vx::gpioDataOutClear(2), 0x4);
    ASSERT_TRUE(eventually([] { return eventSeen(MV_SATA_CABLE_EVENT_DISCONNECT, kHotChannel); }));
    MV_U32 sstatus = 0;
    EXPECT_EQ(vx::mvSataIsStorageDeviceConnected(&mAdapter, kHotChannel, &sstatus), MV_FALSE);
    // Before spin-up this was 0x4, with the PHY offline. Now the PHY is on and finds nothing.
    EXPECT_EQ(sstatus, 0u) << "no power, no device detected";
    vx::write32(vx::gpioDataOutSet(2), 0x4);
    ASSERT_TRUE(eventually([] { return eventSeen(MV_SATA_CABLE_EVENT_CONNECT, kHotChannel); }));
    // eventSeen takes this same mutex, which is not recursive, so the lock comes after the last
    // wait.
    std::lock_guard<std::mutex> lock(seen().mutex);
    // The test switches the power four times and only the two changes after spin-up are reported.
    EXPECT_EQ(seen().events.size(), 2u) << "one disconnect, one connect";
}

TEST_F(MvSataCoreModel, ACommandOnAChannelWithoutALinkFailsAsDisconnectedOnceUnmasked)
{
    startChannel(kChannel);
    // With the interrupt served, losing the link would turn EDMA off, as it does for a pulled
    // drive, and the command would be refused and not fail.
    ASSERT_EQ(vx::mvSataMaskAdapterInterrupt(&mAdapter), MV_TRUE); // no cable event in between
    ASSERT_EQ(vx::sataDiskLinkDownSet(0, TRUE), OK);
    ASSERT_EQ(vx::mvSataEnableChannelDma(&mAdapter, kChannel), MV_TRUE);
    std::vector<UINT8> data(kSector);
    prdsFill({data});
    void* id = nextId();
    MV_QUEUE_COMMAND_INFO info = udma(false, 0, 1, id);
    // Queueing succeeds without a link; the failure shows only in the completion.
    ASSERT_EQ(vx::mvSataQueueCommand(&mAdapter, kChannel, &info), MV_QUEUE_COMMAND_RESULT_OK);
    Completion c{};
    EXPECT_FALSE(completionOf(id, &c)) << "reported only with the interrupt unmasked";
    // Unmasking delivers the failure that was waiting, so it was held back and not lost.
    ASSERT_EQ(vx::mvSataUnmaskAdapterInterrupt(&mAdapter), MV_TRUE);
    ASSERT_TRUE(eventually([&] { return completionOf(id, &c); }));
    EXPECT_EQ(c.type, MV_COMPLETION_TYPE_ERROR);
    EXPECT_EQ(c.cause, kMvEdmaCauseDeviceDisconnect);
    EXPECT_EQ(vx::sataDiskLinkDownSet(0, FALSE), OK);
}

TEST_F(MvSataCoreModel, TheUnitsRegistersHoldAndLogEveryWrite)
{
    // Drops whatever was logged before this point, so the log holds just the two writes below.
    vx::mvSataCoreRegLogClear();
    vx::write32(mvSataPortReg(1, 0x058), 0x227);
    // A byte written at 0x83D fills bits 8 to 15 of the word at 0x83C, so 0x8A reads back as
    // 0x8A00.
    vx::write8(mvSataPortReg(0, 0x83D), 0x8A);
    EXPECT_EQ(vx::read32(mvSataPortReg(1, 0x058)), 0x227u);
    EXPECT_EQ(vx::read32(mvSataPortReg(0, 0x83C)), 0x8A00u);
    std::vector<MvSataRegWrite> log = vx::mvSataCoreRegLog();
    ASSERT_EQ(log.size(), 2u);
    // The port registers are 0x2000 apart: port 0 starts at 0xD00A2000 and port 1 at 0xD00A4000.
    EXPECT_EQ(log[0].address, 0xD00A4058u);
    EXPECT_EQ(log[0].value, 0x227u);
    // A byte write is logged as its whole word, with the word's address and the value after the
    // write.
    EXPECT_EQ(log[1].address, 0xD00A283Cu);
    EXPECT_EQ(log[1].value, 0x8A00u);
}

} // namespace

namespace {

// Sets up no adapter of its own, as the test needs a new one for each board type.
class MvSataCoreBoards : public teststate::TempStateFolderTest {};

TEST_F(MvSataCoreBoards, EachBoardTypeWiresTheChannelsItsDiskTablesPutOnTheCore)
{
    // A bay of -1 means that the channel is not wired. In the first seven rows the type is the
    // revision shifted right by 9, as in 0x0A00 >> 9 = 5; revision 0x00D3 does not follow this and
    // gives type 9.
    const struct {
        UINT16 revision;
        int type;
        int bay0, bay1;
    } boards[] = {
        {0x0000, 0, 0, 5}, {0x0200, 1, -1, 4}, {0x0400, 2, 0, 5},   {0x0600, 3, -1, -1},
        {0x0A00, 5, 3, 2}, {0x0C00, 6, 0, -1}, {0x0E00, 7, -1, -1}, {0x00D3, 9, 0, 5},
    };
    for (const auto& b : boards) {
        char line[64];
        snprintf(line, sizeof line, "hwRevision = 0x%04X\n", b.revision);
        std::string folder = stateFolder() + "/type" + std::to_string(b.type);
        // Written before the configuration points to the folder, so the file is there when the
        // board type is looked up.
        teststate::hostWrite(folder + "/board.conf", line);
        vx::PlatformConfig config = vx::platformConfig();
        config.stateDir = folder;
        vx::platformConfigSet(config);
        // Checked with ASSERT, because the wiring below means nothing if the new board type was
        // not picked up.
        ASSERT_EQ(vx::boardType(), b.type);
        EXPECT_EQ(vx::mvSataCoreBayOfChannel(0), b.bay0) << b.type;
        EXPECT_EQ(vx::mvSataCoreBayOfChannel(1), b.bay1) << b.type;
        MV_SATA_ADAPTER adapter{};
        adapter.adapterIoBaseAddress = kMvSataCoreIoBase;
        // One wired channel is enough for the adapter to start. Types 3 and 7 have none, so their
        // init must fail.
        bool core = b.bay0 >= 0 || b.bay1 >= 0;
        // The core accepts one record at a time, so the shutdown after this check frees it for the
        // next pass, and does so before this local adapter goes away.
        EXPECT_EQ(vx::mvSataInitAdapter(&adapter), core ? MV_TRUE : MV_FALSE) << b.type;
        (void)vx::mvSataShutdownAdapter(&adapter);
    }
}

} // namespace
