// The payloads of the three server replies, as a hostile server may send them.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "base/text.h"
#include "game/query.h"

// One input is tried as each kind of reply in turn, so the same bytes reach all the readers and an
// abort marks a broken promise about a result.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zarvek;
    Bytes payload(data, size);
    if (auto info = readInfo(payload)) {
        for (const std::string* s : {&info->Hostname, &info->Mode, &info->Language}) {
            // At most 256 bytes, each at most three in UTF-8.
            if (s->size() > 3 * 256 || !text::validUtf8(*s)) {
                std::abort();
            }
        }
        // Both counts must stay within what an unsigned 16-bit number can hold.
        if (info->Online < 0 || info->Online > 65535 || info->Max < 0 || info->Max > 65535) {
            std::abort();
        }
    } else if (size >= 5) {
        // Refusal is allowed only below 5 bytes; from 5 on, readInfo must yield a record whatever
        // the bytes hold.
        std::abort();
    }
    if (auto rules = readRules(payload)) {
        if (rules->size() > 64) {
            std::abort();
        }
    }
    if (auto players = readPlayers(payload)) {
        if (players->size() > 1000) {
            std::abort();
        }
        // Scores may repeat but never rise along the list; lists of none or one skip the loop.
        for (std::size_t i = 1; i < players->size(); ++i) {
            if ((*players)[i - 1].Score < (*players)[i].Score) {
                std::abort();
            }
        }
    }
    auto [text, rest] = readLenStr(payload);
    if (rest.size() > size || !text::validUtf8(text)) {
        std::abort();
    }
    return 0;
}
