// The region manager over real disks, for the tests of the region manager
// and everything built on regions: the kernel's disk interface on sparse
// simulated disks (DiskStack), the system manager's pools, the event logs
// and completion queues, the disk manager's pack load, and the disk pack
// manager's own start on the disks (discovery, a new pack of blank disks
// or the pack their records describe, SystemManager::prepForPackLoad, the
// records written), whose second load stage here is only the region
// manager's (RegionManager LoadDiskPack and the region metadata cache's
// flush). Nothing above the region manager is loaded, and the system
// manager's own loaded flag stays clear: the pack's hot plug tells the
// region manager of a departed disk, not the system manager.
//
// The managers are process-wide singletons with threads of their own, so
// each test runs its stack in a child process (childtest::passesInChild,
// or the stages below). Link the test program with zelko_region_stack and
// zelko_kernel, as tests/ixo/CMakeLists.txt does for
// ixo_regionmanager_tests.
//
//     regionstack::RegionStack stack;                  // four 2 TB disks
//     childtest::passesInChild([&] {
//         stack.start();                               // new pack, loaded
//         regionstack::onProcessThread([&] {           // as the process's threads
//             RegionManager* rm = RegionManager::GetInstance();
//             ... rm->AllocateRegions(1, 30, regions, false, iot) ...
//             stack.flush();                           // on the images
//             EXPECT_EQ(stack.disks().imageBytes(1, ...), ...);
//         });
//     });
//
// Stages also serve a table of cases that each need a fresh process: a
// child started by passesInChild replays the test from the top and so always
// plays the first call, while a stage plays only its own number.
//
// A new process on the same images ("across a restart"): the test runs
// numbered stages, each in a child of its own. Stage n's stack keeps its
// images (hard links, instant for sparse files, with their identities) and
// its list of disks in the stages' folder when the stage calls keep();
// stage n + 1's stack puts those images in the same bays before the disks
// start, and the disk pack manager finds the pack on them:
//
//     regionstack::Stages stages;
//     stages.run(1, [&] {
//         regionstack::RegionStack stack;
//         stack.start();  ...  stack.flush();  stack.keep(stages);
//     });
//     stages.run(2, [&] {
//         regionstack::RegionStack stack(stages);       // same disks
//         stack.start();                               // the pack found
//         ...
//     });
//     // Back in the test: stages.imageBytes(slot, offset, length).
//
// Stage bodies run on a process thread. They report failures with gtest assertions as usual; a stage
// whose child fails fails the test with the child's output. Every child
// runs the test body from the top, so code between the stages runs in each
// child too: keep checks inside the stages or after the last one.
//
// A started stack is meant to end with its process: its destructor leaves
// the disk manager and the disks running and removes only their folder.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ixo/diskpack/DIS.h"
#include "platform/vx/vxTypes.h"
#include "tests/support/DiskStack.h"

namespace regionstack {

// 2 TB of 512-byte sectors: region numbers times region size pass 2^32 bytes.
constexpr UINT64 kTwoTerabytes = 1ull << 32;

struct Disk {
    unsigned slot;
    UINT64 sectors = kTwoTerabytes;
    bool solidState = false;
};

// Slots 0 to count - 1, 2 TB rotating disks.
std::vector<Disk> disksInSlots(unsigned count);

// The child's exit status: 1 when the test has failed so far.
int childResult();

// Runs the body on a thread the process made, and waits for it: the
// region manager, the caches and the disk manager's parallel I/O raise
// their caller's priority, which the test program's own threads cannot.
void onProcessThread(const std::function<void()>& body);

// The container of the slot's disk dropped from the pack's record, as a
// removal drops it, without the rest of the pack's hot plug (the reboot
// when the disk is critical, the records rewritten): for tests of what
// finds a disk missing next. Pull the disk first.
void dropFromPackRecord(unsigned slot);

class Stages;

class RegionStack {
public:
    // A new pack on these disks (four 2 TB disks by default).
    explicit RegionStack(std::vector<Disk> disks = disksInSlots(4));
    // The disks and records the previous stage kept.
    explicit RegionStack(const Stages& stages);
    ~RegionStack();
    RegionStack(const RegionStack&) = delete;
    RegionStack& operator=(const RegionStack&) = delete;

    // In the child: everything up to the loaded region manager, the
    // process's part on a process thread. Blank disks form a new pack with
    // one logical disk per disk, in slot order (logical disk n is the disk
    // of the n-th lowest slot); kept disks load the pack their records
    // describe. Fatal failures stop the stack where they happen, a pack
    // that does not load among them unless `packExpected` is false.
    void start(bool packExpected = true);
    // For the system manager's own start-up instead of start(): the disks
    // started and nothing of the process, so that SystemManager::Initialize
    // brings the process, the disk manager and the pack up itself.
    void startDisks();
    // The journal's staged writes out, the disk-LBA and region metadata
    // caches emptied (what is read next comes from the disks), and every
    // disk's cache flushed to its image ("ixo dm flush").
    void flush();
    // Keeps the images and the list of disks for the next stage.
    void keep(const Stages& stages);

    // Its adapter records no packet sent unless a test turns recording on.
    diskstack::DiskStack& disks() { return *mDisks; }
    const std::vector<Disk>& diskList() const { return mDiskList; }
    // The slot that holds a logical disk.
    unsigned slotOf(UINT16 ld) const;

private:
    void insertDisks(const std::string& keptFolder);
    void startOnProcessThread();

    std::vector<Disk> mDiskList;
    std::unique_ptr<diskstack::DiskStack> mDisks;
    bool mStarted = false;
};

// A stage's body: a new pack on these disks, started and kept for the
// stages after it.
void keepNewPack(const Stages& stages, std::vector<Disk> disks);

// Numbered stages of one test, each played in a child process of its own,
// sharing a folder for what a stage keeps.
class Stages {
public:
    Stages();
    ~Stages();
    Stages(const Stages&) = delete;
    Stages& operator=(const Stages&) = delete;

    // In the test: runs the test again in a child that plays stage `n` and
    // fails the test when the child does. In the child: plays the body when
    // `n` is the child's stage and ends the process with its result.
    void run(int n, const std::function<void()>& body);
    // ---- a stage ended by SIGKILL ----
    // As run, but a child whose body passed is killed with SIGKILL, as a
    // power cut ends the process: nothing after the body runs. A body that
    // failed ends the child with its result, which fails the test.
    void runKilled(int n, const std::function<void()>& body);
    // ---- end a stage ended by SIGKILL ----
    // The output of the last stage's child.
    const std::string& output() const { return mOutput; }

    // What the last stage that kept its disks left on a slot's image.
    std::vector<UINT8> imageBytes(unsigned slot, UINT64 offset, size_t length) const;
    // The disk in the slot gone for good: the next stage's bay stays empty,
    // and the other disks' records count its logical disk missing.
    void removeImage(unsigned slot) const;
    // In the test, between stages: the disk another test's stages kept in
    // `fromSlot` moves to this one's bay `toSlot`, image and identity, for
    // the next stage (a disk carried from one unit to another). Changes to
    // it there are changes to it here: the image is the same file.
    void takeDisk(const Stages& from, unsigned fromSlot, unsigned toSlot) const;
    // In the test, between stages: the disks kept in bays `a` and `b`
    // change places for the next stage.
    void swapDisks(unsigned a, unsigned b) const;
    // The same with a copy of the disk (a second disk of the same contents
    // and identity), which changes apart from the original.
    void copyDisk(const Stages& from, unsigned fromSlot, unsigned toSlot) const;

    const std::string& folder() const { return mFolder; }

private:
    void placeDisk(const Stages& from, unsigned fromSlot, unsigned toSlot,
                   void (*place)(const std::string&, const std::string&)) const;

    std::string mFolder;
    bool mOwnsFolder = false;
    std::string mOutput;
};

} // namespace regionstack
