// libFuzzer target: the tests file reader (the scanner against the parser).
#include "FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return RunFuzzEntry(FuzzTestsReader, data, size);
}
