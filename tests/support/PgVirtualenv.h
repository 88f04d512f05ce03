#pragma once
// Programs that need a PostgreSQL server run themselves again under
// pg_virtualenv, which makes a throw-away cluster in a temporary folder (-t:
// also as root), sets PG* for it, and removes it when the program ends.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

// Returns only inside the cluster (true), or when the start failed (false).
inline bool InsidePgVirtualenv(int argc, char** argv)
{
    if (std::getenv("ZORVA_RECORD_CLUSTER"))
        return true;
    setenv("ZORVA_RECORD_CLUSTER", "1", 1);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    self[n] = '\0';
    std::vector<char*> args{const_cast<char*>("pg_virtualenv"), const_cast<char*>("-t"), self};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("pg_virtualenv", args.data());
    std::perror("pg_virtualenv (postgresql-common; scripts/install-deps installs it)");
    return false;
}
