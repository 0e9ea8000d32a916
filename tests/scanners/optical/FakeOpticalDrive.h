#pragma once
// A drive for the optical reader tests: it records every command block it
// is sent and answers READ CD / READ(10) from generated sectors, with sense
// data for the sectors a test marks bad, and other commands with canned
// answers.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <vector>

#include "devices/ScsiTransport.h"

class FakeOpticalDrive final : public ScsiTransport {
public:
    // The 2352 bytes of a sector as READ CD returns it.
    std::function<void(std::uint32_t lba, std::span<std::uint8_t, 2352>)> Sector = [](std::uint32_t lba, auto raw) {
        std::fill(raw.begin(), raw.end(), std::uint8_t(lba));
        raw[15] = 1;
    };
    std::set<std::uint32_t> BadSectors;       // answered with MEDIUM ERROR
    std::set<std::uint32_t> RefusedSectors;   // answered with ILLEGAL REQUEST
    std::size_t ShortBy = 0;                  // bytes left undelivered by every read
    std::map<std::uint8_t, std::vector<std::uint8_t>> Canned;  // by operation code
    std::vector<std::vector<std::uint8_t>> Commands;

    ScsiReply Execute(std::span<const std::uint8_t> cdb, std::span<std::uint8_t> dataIn, std::uint32_t = 0) override
    {
        Commands.emplace_back(cdb.begin(), cdb.end());
        std::fill(dataIn.begin(), dataIn.end(), 0);
        const std::uint8_t op = cdb[0];
        if (op != 0xBE && op != 0x28) {
            auto it = Canned.find(op);
            if (it == Canned.end()) return ScsiReply::Check(0x05, 0x20);
            const std::size_t n = std::min(it->second.size(), dataIn.size());
            std::copy_n(it->second.begin(), n, dataIn.begin());
            return ScsiReply::Good(n);
        }
        const std::uint32_t lba = std::uint32_t(cdb[2]) << 24 | std::uint32_t(cdb[3]) << 16 | std::uint32_t(cdb[4]) << 8 | cdb[5];
        const std::uint32_t count = op == 0xBE ? (std::uint32_t(cdb[6]) << 16 | std::uint32_t(cdb[7]) << 8 | cdb[8])
                                               : (std::uint32_t(cdb[7]) << 8 | cdb[8]);
        const std::size_t unit = op == 0xBE ? 2352 : 2048;
        for (std::uint32_t i = 0; i < count; ++i) {
            if (BadSectors.count(lba + i)) return ScsiReply::Check(0x03, 0x11);
            if (RefusedSectors.count(lba + i)) return ScsiReply::Check(0x05, 0x64);
            std::array<std::uint8_t, 2352> raw{};
            Sector(lba + i, raw);
            const std::size_t at = std::size_t(i) * unit;
            if (at + unit > dataIn.size()) return ScsiReply::Check(0x05, 0x24);
            if (op == 0xBE) std::copy(raw.begin(), raw.end(), dataIn.begin() + at);
            else std::copy_n(raw.begin() + (raw[15] == 2 ? 24 : 16), 2048, dataIn.begin() + at);
        }
        const std::size_t total = std::size_t(count) * unit;
        return ScsiReply::Good(total > ShortBy ? total - ShortBy : 0);
    }
};
