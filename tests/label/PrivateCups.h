#pragma once
// A cupsd of our own for tests and benchmarks: configuration, spool, logs and
// a Unix socket in a fresh temporary folder, printer queues whose device is a
// file there. No system service, file or port is touched; Stop() (or the
// destructor) ends it and removes the folder.
//
// Each queue keeps PDF: its PPD runs the PDF through pdftopdf (cups-filters)
// only, and the file device receives the result. A raw queue would not do: a
// file device gets nothing from a job that has no filter to run.
#include <chrono>
#include <string>
#include <vector>

class PrivateCups {
public:
    PrivateCups() = default;
    ~PrivateCups();
    PrivateCups(const PrivateCups&) = delete;
    PrivateCups& operator=(const PrivateCups&) = delete;

    // The first queue is the default one. Sets CUPS_SERVER (and
    // CUPS_SERVERROOT) for this process and its children. False, with the reason, when cupsd did not come up.
    bool Start(const std::vector<std::string>& queues, std::string* error);
    void Stop();

    const std::string& Folder() const { return dir_; }
    const std::string& Socket() const { return socket_; }
    // What the queue's device got last: each job overwrites it.
    std::string OutputFile(const std::string& queue) const { return dir_ + "/out/" + queue + ".pdf"; }
    // The document a job was given, as cupsd keeps it: each job's own, where
    // jobs close together would overwrite one another's device output.
    std::string JobDocument(int job) const;

    // Highest job id the queue has seen, 0 when none.
    int LatestJob(const std::string& queue) const;
    // Waits until the job is completed; false (with its state) when it was
    // stopped, canceled or aborted, or the deadline passed.
    bool WaitForJob(const std::string& queue, int job, std::chrono::milliseconds deadline, std::string* state) const;

private:
    std::string dir_;
    std::string socket_;
    int pid_ = -1;
};
