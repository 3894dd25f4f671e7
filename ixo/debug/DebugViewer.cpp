#include "ixo/debug/DebugViewer.h"

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <string>

#include "abi/debugMessage.h"
#include "ixo/debug/DebugChannel.h"
#include "ixo/foundation/DbgStream.h"

using namespace zelko::abi;

namespace {

constexpr const char* kModule = "DebugViewer";
constexpr unsigned long kHighestDiskId = 6;

constexpr const char* kMenu = "Debug menu\n"
                              "\n"
                              " 0.  Set debug level mask\n"
                              " 1.  Set debug module mask\n"
                              " 2.  Output IXO state\n"
                              " 3.  Output CATM stats\n"
                              " 4.  Ouput USB Tx Profile\n"
                              " 5.  Clear CATM stats\n"
                              " 6.  Shutdown IXO\n"
                              " 7.  Output HRM state\n"
                              " 8.  Output HRM stats\n"
                              " 9.  Clear HRM stats\n"
                              "10.  Zone Manager Redundancy Checker\n"
                              "11.  Internal Consistency Checker\n"
                              "12.  External Consistency Checker\n"
                              "14.  Add Disk\n"
                              "15.  Remove Disk\n";

// One blank-separated word as a number; text that is not one gives 0.
// False at the end of the input.
bool readNumber(int base, unsigned long& value)
{
    std::string word;
    if (!(std::cin >> word)) {
        return false;
    }
    value = strtoul(word.c_str(), nullptr, base);
    return true;
}

bool readParameter(unsigned long choice, unsigned long& param)
{
    if (choice == 0 || choice == 1) {
        std::cout << "mask: 0x" << std::flush;
        return readNumber(16, param);
    }
    if (choice == 14 || choice == 15) {
        do {
            std::cout << "diskId [0-3]: " << std::flush;
            if (!readNumber(10, param)) {
                return false;
            }
            std::cout << "Got Disk " << param << std::endl;
        } while (param > kHighestDiskId);
    }
    return true;
}

std::string readReply(MSG_Q_ID out)
{
    static DebugMsgReply reply;
    std::string text;
    for (;;) {
        ssize_t got = vx::msgQReceive(out, reinterpret_cast<char*>(&reply), sizeof reply, WAIT_FOREVER);
        std::cout << "rx" << std::endl;
        if (got == ERROR) {
            dbgStream << kModule << ": "
                      << "DebugViewer: failed to read msgQOut " << errno << std::endl;
            return text;
        }
        text.append(reply.data, std::min<size_t>(reply.length, kDebugMsgReplyData));
        if (reply.error != 0) {
            std::cout << "error in reply message" << std::endl;
            return text;
        }
        if (reply.more == 0) {
            return text;
        }
    }
}

} // namespace

void DebugViewerMain()
{
    MSG_Q_ID in = debugMsgQInOpen();
    if (in == nullptr) {
        dbgStream << kModule << ": "
                  << "DebugInterface: failed to open msgQIn " << std::hex << errno << std::dec << std::endl;
        return;
    }
    MSG_Q_ID out = debugMsgQOutOpen();
    if (out == nullptr) {
        dbgStream << kModule << ": "
                  << "DebugInterface: failed to open msgQOut " << std::hex << errno << std::dec << std::endl;
        return;
    }
    for (;;) {
        std::cout << kMenu << ": " << std::flush;
        unsigned long choice = 0;
        unsigned long param = 0;
        // At the end of the input nobody is left to serve; going on would
        // send request 0 for ever.
        if (!readNumber(10, choice) || !readParameter(choice, param)) {
            return;
        }
        DebugMsgRequest request{};
        request.req = static_cast<UINT32>(choice);
        request.outputLoc = kDebugOutputReplyQueue;
        request.param[0] = static_cast<UINT32>(param);
        // Held until the last chunk, so that no other client reads this reply.
        DebugChannelSession session;
        if (vx::msgQSend(in, reinterpret_cast<const char*>(&request), sizeof request, WAIT_FOREVER,
                         vx::MSG_PRI_NORMAL) != OK) {
            dbgStream << kModule << ": "
                      << "DebugViewer: unable to send debug msg " << errno << " (" << request.req << " "
                      << request.param[0] << ")" << std::flush;
        }
        std::cout << "reqSent" << std::endl;
        std::cout << readReply(out) << std::endl;
    }
}
