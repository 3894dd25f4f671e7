// The download of the PMU's own firmware: "F" puts the PMU into its
// download mode, then each S-record line is sent and acknowledged; the
// final (S9) record makes the new firmware reset the board.
#pragma once

// Non-zero while the kernel waits for the PMU to reset the board.
extern volatile int WaitForPMUReset;
// Non-zero: the lines are only printed, not sent.
extern int PMU_SRec_FauxSend;

// Tries of one refused line before the download is abandoned.
constexpr int kPmuSRecMaxTries = 10;

// -1 when the download could not start or was abandoned (the PMU keeps its
// failsafe firmware and start-up goes on); otherwise it waits for the
// reset while WaitForPMUReset is set, then 0.
int pmuReprogramImage(const char* const* lines, int verbose);
int pmuReprogram(int verbose);
int reprogramPmu(int verbose);
int pmuKick(int verbose);
int pmuErase(int verbose);
