#pragma once
// The label program's exit status: what the main program shows when a label
// fails. The reason is in stendzorva-label.log in the data folder.
enum ExitCode : int {
    kExitPrinted = 0,       // job in the CUPS queue, or the file written, or the preview closed
    kExitUsage = 2,         // wrong arguments
    kExitSerial = 3,        // the serial cannot be printed (empty, unprintable, too long, does not fit)
    kExitTemplate = 4,      // bad template or settings file
    kExitNoPrinter = 5,     // no such CUPS queue, or no default one
    kExitStopped = 6,       // the queue is stopped or refuses jobs
    kExitPrintFailed = 7,   // CUPS unreachable or did not take the job; output file not written
};
