#pragma once
// What this process has read so far, from /proc/self/io: for the tests and
// benchmarks that measure how much a scan reads.

#include <cstdint>
#include <fstream>
#include <string>

// A field of /proc/self/io: "rchar" (bytes this process has read through
// read calls so far, page cache included) or "syscr" (those read calls).
inline std::uint64_t ProcessIo(const char* field)
{
    std::ifstream io("/proc/self/io");
    const std::string wanted = std::string(field) + ":";
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == wanted) return value;
    return 0;
}

inline std::uint64_t BytesReadSoFar()
{
    return ProcessIo("rchar");
}
