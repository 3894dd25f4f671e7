// A host request of the single-issue transport: the host request with the
// kernel's id of its command and the mark of the transport's ownership. The
// objects come from their own pool (4,000 set up at start-up, then the
// heap). Two intake threads build them: USBtxData from the request ring of
// "/usbCmdResp" (reads, writes, unmaps, write-sames and the abort of the
// last read) and USBtxShim from the management queue. A successful read
// outlives its answer as the transport's last read, since the kernel moves
// its data after the answer; the next command deletes it.
//
// The transport mutex guards the last-read record, every request's
// `transportOwned` and "/usbSgList".
#pragma once

#include "abi/kernelRtpRecords.h"
#include "ixo/hostrequest/HostRequest.h"
#include "ixo/memory/ObjectPool.h"

class USBHostRequest final : public HostRequest, public ObjectPool<USBHostRequest> {
public:
    // The pool's size at start-up.
    static constexpr unsigned long kPoolEntries = 4000;

    USBHostRequest();
    ~USBHostRequest() override;

    // The final answer through the channel the request came from: the ring
    // for a FASTPATH request, else the management queue; nothing for a
    // request already acknowledged early (RESP) or forgotten (ABORT).
    void protoResponse() override;
    // On the response ring: true acknowledges success at once and keeps the
    // request; false is the final answer.
    void protoFastPathResponse(bool fastPath) override;
    // The holder of a HOLD request gives its reference back.
    void protoRelease() override;

    // Data intake (thread USBtxData): on a fresh request, waits for one
    // command on the request ring and hands it on, answers or destroys it.
    void rxDataCmd();
    // Management intake (thread USBtxShim): one block of "/qvToRtpQ" with
    // its follow-up messages.
    void rxCmd();
    // Records and passes on interface `interfaceNum`'s stack state.
    void transportUpdate(UINT32 interfaceNum, int state);

    // ---- shared by the two intake paths ----
    // Binds the calling intake thread to the transport's processor and says
    // so (or that it could not: the thread runs on either way).
    static void bindIntakeThread();
    // The command's address, length, id and FUA/DPO into the request;
    // residual and view 0. `caller` heads the sizes trace line.
    void copyCommand(const qvCmdBlock& cmd, const char* caller);
    // Admission's test (LUN, range, length, read-only mode, pack ready),
    // before any store is built: on failure the request is answered with
    // that status and released (a write's journal buffer given back
    // first); false then. The request's kind flags are set.
    bool admitRange(const qvCmdBlock& cmd);
    // Unmap or write-same (tested before the write bit) and write: flags,
    // samples, admitRange, then the write store (a write's over its journal
    // buffer, which must lie in the journal's buffer area and hold numBlks
    // blocks, else a fatal report). False when the request was answered
    // and released instead: refused, or of no blocks (Success).
    bool setUpWriter(const qvCmdBlock& cmd);
    // After putRequest refused the request (status set): stops a writer's
    // back-end sample, gives an unacknowledged write's replay tag back,
    // drops the write store and answers (nothing for one acknowledged
    // early, whose tag stays for the next replay), releasing the request.
    void answerRefused();
    // The caller holds the transport mutex. The last read, if any, is
    // forgotten as a new data command forgets it: deleted when answered
    // and not held, marked ABORT when not answered; `caller` heads the
    // implicit-abort warning.
    static void dropLastRead(const char* caller);
    // The caller holds the transport mutex. The last read, if any, is
    // forgotten as an abort or a disconnect forgets it: deleted when
    // answered and not held, else marked ABORT for whoever finishes it.
    static void abortLastRead();
    // Records the request as the transport's last read; the caller holds
    // the transport mutex.
    void becomeLastRead();
    // Empties the read window of a read or management request and deletes it.
    void destroy();

    // The kernel's id of the command, returned in every answer.
    UINT32 reqID = 0;
    // Set while the response path owns the request; cleared when the
    // transport is done with it while a holder keeps it.
    UINT8 transportOwned = 0;

private:
    // The last read forgotten; an unanswered one is marked ABORT, with the
    // implicit-abort warning headed by `warnCaller` when not null.
    static void forgetLastRead(const char* warnCaller);
    // ---- the response path (USBTransportResponse.cpp) ----
    // The early acknowledgement, and the final answer on the ring.
    void acknowledge();
    void answerOnRing();
    // The answer on the management queue.
    void answerOnQueue();
    // The part of an answer that a forgotten (ABORT) request gets instead:
    // its samples stopped, its range lock undone, deleted unless held. The
    // caller holds the transport mutex.
    void releaseAborted();
    // The read window described in "/usbSgList", under the transport mutex;
    // `caller` heads the overflow trace.
    void buildDataList(const char* caller);
};

// The name of a command block's kind, for traces.
const char* displayQVCmdFlags(UINT32 flags);
