#pragma once
// The label program's exit status: what the main program shows when a label
// fails. The reason is in stendzorva-label.log in the data folder.
enum ExitCode : int {
    KExitPrinted = 0,       // job in the CUPS queue, or the file written, or the preview closed
    KExitUsage = 2,         // wrong arguments
    KExitSerial = 3,        // the serial cannot be printed (empty, unprintable, too long, does not fit)
    KExitTemplate = 4,      // bad template or settings file
    KExitNoPrinter = 5,     // no such CUPS queue, or no default one
    KExitStopped = 6,       // the queue is stopped or refuses jobs
    KExitPrintFailed = 7,   // CUPS unreachable or did not take the job; output file not written
};
