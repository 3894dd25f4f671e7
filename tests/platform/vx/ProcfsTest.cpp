/*
 * Registers nodes in a /proc folder named after the running test, then opens, reads, writes, lists
 * and removes them through the vx calls. All but the kernel node test add their nodes under a
 * node() name with a handler and its argument, and reach them through path(). The handlers are
 * free functions, so what they saw comes back through the globals gTextReads and gWritten, which a
 * test resets before it relies on them. TearDown removes the whole folder, so no test meets the
 * nodes of another.
 */
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <string>

#include "platform/vx/dirLib.h"
#include "platform/vx/ioLib.h"
#include "platform/vx/procfsLib.h"
#include "platform/vx/stdioLib.h"
#include "tests/support/IoTestSupport.h"

namespace {

// A read handler that serves the std::string given as its argument and
// counts its calls.
std::atomic<int> gTextReads{0};

// The argument is a borrowed pointer, not a copy, so the string must outlive the node and its open
// files; the tests keep theirs static for that.
int textRead(PFS_NODE* node, int operation, char* buffer, size_t length, off_t* position)
{
    // Other operations succeed without being counted, so gTextReads holds reads alone.
    if (operation != PFS_OP_READ) {
        return 0;
    }
    ++gTextReads;
    auto* text = static_cast<const std::string*>(vx::pfsNodeArg(node));
    vx::pfsGenericRead(node, text->data(), text->size(), buffer, length, position);
    return 0;
}

// What a handler returns becomes the errno of the failed call. In the table test it only fills the
// handler column, as no node is read there.
int outOfBuffers(PFS_NODE*, int, char*, size_t, off_t*) { return ENOMEM; }

// Writes are appended, so whatever an earlier test wrote stays until it is cleared.
std::string gWritten;

int settingWrite(PFS_NODE*, int operation, char* buffer, size_t length, off_t*)
{
    if (operation == PFS_OP_WRITE) {
        gWritten.append(buffer, length);
    }
    return 0;
}

class Procfs : public ::testing::Test {
protected:
    void TearDown() override { vx::pfsRemove(mBase.c_str()); }

    // Nodes are registered by names relative to /proc but opened by full path: for mBase "test-X"
    // and "disk/show", node() gives "test-X/disk/show" and path() gives "/proc/test-X/disk/show".
    std::string path(const std::string& relative) const { return "/proc/" + mBase + "/" + relative; }
    std::string node(const std::string& relative) const { return mBase + "/" + relative; }

    static std::string readAll(const std::string& file, size_t chunk) { return iotest::readFile(file, chunk); }

    std::string mBase = std::string("test-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(Procfs, NodeReadsBackItsTextInAnyChunkSize)
{
    static const std::string text = "Disk slot 0: present\nDisk slot 1: empty\n";
    // The folder "disk" is not registered first: adding the file creates it on the way. The cast
    // only fits the untyped argument, as textRead never changes the string.
    ASSERT_EQ(vx::pfsFileAdd(node("disk/show").c_str(), 0444, textRead, const_cast<std::string*>(&text)), OK);
    // The text has 40 characters, so a chunk of 1 takes at least 40 reads, and still the handler
    // may run only once per open.
    for (size_t chunk : {1u, 7u, 4096u}) {
        SCOPED_TRACE(chunk);
        gTextReads = 0;
        EXPECT_EQ(readAll(path("disk/show"), chunk), text);
        EXPECT_EQ(gTextReads, 1); // one open sees one text
    }
}

TEST_F(Procfs, StreamsReadNodesLineByLine)
{
    static const std::string text = "first line\nsecond line\n";
    vx::pfsFileAdd(node("uboot").c_str(), 0444, textRead, const_cast<std::string*>(&text));
    FILE* stream = vx::fopen(path("uboot").c_str(), "r");
    ASSERT_NE(stream, nullptr);
    char line[64];
    ASSERT_NE(fgets(line, sizeof(line), stream), nullptr);
    EXPECT_STREQ(line, "first line\n");
    ASSERT_NE(fgets(line, sizeof(line), stream), nullptr);
    EXPECT_STREQ(line, "second line\n");
    // A null here could also mean a read error; feof on the next line tells the end of the text
    // from that.
    EXPECT_EQ(fgets(line, sizeof(line), stream), nullptr);
    EXPECT_TRUE(feof(stream));
    EXPECT_EQ(fclose(stream), 0);
}

TEST_F(Procfs, TextLongerThanTheReadersBufferArrivesWhole)
{
    static std::string text;
    // Grows to at least 200000 characters, more than three times what one fread below asks for.
    for (int i = 0; text.size() < 200000; ++i) {
        text += "line " + std::to_string(i) + "\n";
    }
    vx::pfsFileAdd(node("big").c_str(), 0444, textRead, &text);
    FILE* stream = vx::fopen(path("big").c_str(), "r");
    ASSERT_NE(stream, nullptr);
    // Must come before the first read. Without a stream buffer the large requests are not cut down
    // to the size of stdio's own.
    setvbuf(stream, nullptr, _IONBF, 0);
    std::string read(text.size() + 10, '\0');
    std::string got;
    for (size_t n; (n = fread(read.data(), 1, 65536, stream)) > 0;) {
        got.append(read.data(), n);
    }
    fclose(stream);
    EXPECT_EQ(got, text);
}

TEST_F(Procfs, TableOfEntriesBuildsATree)
{
    static const std::string show = "show\n";
    // A null name ends each table. The "." and ".." rows are accepted but must not show up as
    // nodes in the listing below.
    static const PFS_DIR diskDir[] = {
        {".", PFS_DIR_TYPE, 0555, nullptr, nullptr},           {"..", PFS_DIR_TYPE, 0555, nullptr, nullptr},
        {"show", PFS_FILE_TYPE, 0444, outOfBuffers, nullptr},  {"log", PFS_FILE_TYPE, 0444, outOfBuffers, nullptr},
        {"smart", PFS_FILE_TYPE, 0444, outOfBuffers, nullptr}, {nullptr, 0, 0, nullptr, nullptr},
    };
    // A folder's last column points to the table of its children, which is how "disk" gets the
    // entries of diskDir.
    static const PFS_DIR zelkoDir[] = {
        {"disk", PFS_DIR_TYPE, 0555, nullptr, diskDir},
        {"uboot", PFS_FILE_TYPE, 0444, outOfBuffers, nullptr},
        {nullptr, 0, 0, nullptr, nullptr},
    };
    ASSERT_EQ(vx::pfsTreeAdd(mBase.c_str(), zelkoDir), OK);

    std::set<std::string> names;
    vx::DIR* dir = vx::opendir(path("disk").c_str());
    ASSERT_NE(dir, nullptr);
    while (struct vx::dirent* entry = vx::readdir(dir)) {
        names.insert(entry->d_name);
    }
    vx::closedir(dir);
    EXPECT_EQ(names, (std::set<std::string>{"show", "log", "smart"}));

    struct stat st;
    ASSERT_EQ(vx::stat(path("disk").c_str(), &st), OK);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(vx::stat(path("disk/log").c_str(), &st), OK);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST_F(Procfs, KernelNodeIsReachedThroughItsNeighboursParent)
{
    std::string version = readAll("/proc/kernel/version", 4096);
    EXPECT_NE(version.find("VxWorks"), std::string::npos);
    // The ".." is resolved inside /proc and leads to the same node; a ".." that would climb out of
    // /proc, as two lines below, is refused with EACCES.
    EXPECT_EQ(readAll("/proc/zelko/../kernel/version", 4096), version);
    EXPECT_NE(readAll("/proc/kernel/meminfo", 4096).find("free bytes"), std::string::npos);
    EXPECT_EQ(vx::open("/proc/../etc/passwd", O_RDONLY), ERROR);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(Procfs, HandlerFailureFailsTheRead)
{
    vx::pfsFileAdd(node("show").c_str(), 0444, outOfBuffers, nullptr);
    // Opening works although the handler can only fail: the error belongs to the read.
    int fd = vx::open(path("show").c_str(), O_RDONLY);
    char buffer[16];
    EXPECT_EQ(vx::read(fd, buffer, sizeof(buffer)), ERROR);
    EXPECT_EQ(errno, ENOMEM);
    vx::close(fd);
}

TEST_F(Procfs, WritableNodeReceivesWritesAndReadOnlyNodeRefusesThem)
{
    static const std::string text = "ro";
    vx::pfsFileAdd(node("SetMode").c_str(), 0644, settingWrite, nullptr);
    vx::pfsFileAdd(node("readonly").c_str(), 0444, textRead, const_cast<std::string*>(&text));
    gWritten.clear();
    int fd = vx::open(path("SetMode").c_str(), O_WRONLY);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(vx::write(fd, "\x01", 1), 1);
    vx::close(fd);
    EXPECT_EQ(gWritten, "\x01");

    // Mode 0444 has no write bit, so O_RDWR is refused as a whole, not narrowed to reading.
    EXPECT_EQ(vx::open(path("readonly").c_str(), O_RDWR), ERROR);
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(vx::open(path("").c_str(), O_WRONLY), ERROR);
    EXPECT_EQ(errno, EISDIR);
    // O_CREAT does not make a node; only registering one does.
    EXPECT_EQ(vx::open(path("new").c_str(), O_CREAT | O_RDWR, 0644), ERROR);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(Procfs, RemovedNodeDisappearsButOpenFilesFinish)
{
    static const std::string text = "still here";
    vx::pfsFileAdd(node("gone").c_str(), 0444, textRead, const_cast<std::string*>(&text));
    // A name in use is refused and the first registration stays as it was: its text, not the null
    // argument given here, is what the read below gets.
    EXPECT_EQ(vx::pfsFileAdd(node("gone").c_str(), 0444, textRead, nullptr), ERROR);
    EXPECT_EQ(errno, EEXIST);
    int fd = vx::open(path("gone").c_str(), O_RDONLY);
    // The node goes after the open but before the first read, which must still deliver all 10
    // characters of "still here".
    ASSERT_EQ(vx::pfsRemove(node("gone").c_str()), OK);
    EXPECT_EQ(vx::open(path("gone").c_str(), O_RDONLY), ERROR);
    EXPECT_EQ(errno, ENOENT);
    char buffer[32] = {};
    EXPECT_EQ(vx::read(fd, buffer, sizeof(buffer)), 10);
    vx::close(fd);
}

} // namespace
