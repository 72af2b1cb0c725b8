// Wildcard matching of pack paths against a pack's operation and shift filters. Packs are shared
// files, and every file of a pack is matched against every filter, so the match must cost time
// linear in the text and the wildcard whatever they hold: a greedy pass that backtracks to the
// last "*" takes text x wildcard steps on a path of "a"s against "*aaa...ab".
//
// The wildcard is cut at its stars into runs of fixed length. The run before the first star is
// matched at the start of the text, the run after the last one at its end, and every run between
// them at its leftmost place after the run before: if any placement matches, that one does. A run
// of plain bytes is found with the Knuth-Morris-Pratt search; a run holding "?" with the
// bit-parallel shift-and search, one machine word per 64 bytes of the run.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vaelo/replacement_database.h"

namespace Vaelo {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t wordBits = 64;

// What the searches reuse from match to match on one thread.
struct WildcardScratch {
    std::vector<std::uint32_t> failure;
    // Shift-and: per byte value, the positions of the run it matches, `words` words each; a byte
    // whose stamp is not the current run's matches only the "?" positions (`anyMask`).
    std::array<std::uint32_t, 256> stamps = {};
    std::uint32_t stamp = 0;
    std::vector<std::uint64_t> masks;
    std::vector<std::uint64_t> anyMask;
    std::vector<std::uint64_t> state;
};

thread_local WildcardScratch threadScratch;

std::size_t wordsOf(std::size_t bytes) {
    return (bytes + wordBits - 1) / wordBits;
}

// Whether `run` ("?" standing for any byte) matches `text` at `at`; the caller checked the length.
bool runMatchesAt(std::string_view text, std::size_t at, std::string_view run) {
    for (std::size_t i = 0; i < run.size(); i++) {
        if (run[i] != '?' && run[i] != text[at + i]) {
            return false;
        }
    }
    return true;
}

// The leftmost place at or after `from` where the plain `run` occurs in `text`, or npos.
std::size_t findPlainRun(std::string_view text, std::size_t from, std::string_view run, WildcardScratch& scratch) {
    std::vector<std::uint32_t>& failure = scratch.failure;
    failure.resize(run.size());
    failure[0] = 0;
    for (std::size_t i = 1, k = 0; i < run.size(); i++) {
        while (k > 0 && run[i] != run[k]) {
            k = failure[k - 1];
        }
        if (run[i] == run[k]) {
            k++;
        }
        failure[i] = static_cast<std::uint32_t>(k);
    }
    for (std::size_t i = from, k = 0; i < text.size(); i++) {
        while (k > 0 && text[i] != run[k]) {
            k = failure[k - 1];
        }
        if (text[i] == run[k] && ++k == run.size()) {
            return i + 1 - run.size();
        }
    }
    return npos;
}

// The same for a run holding "?".
std::size_t findRunWithAny(std::string_view text, std::size_t from, std::string_view run, WildcardScratch& scratch) {
    const std::size_t words = wordsOf(run.size());
    if (++scratch.stamp == 0) {
        scratch.stamps.fill(0);
        scratch.stamp = 1;
    }
    const std::uint32_t stamp = scratch.stamp;
    std::uint32_t* stamps = scratch.stamps.data();
    scratch.anyMask.assign(words, 0);
    std::uint64_t* any = scratch.anyMask.data();
    for (std::size_t j = 0; j < run.size(); j++) {
        if (run[j] == '?') {
            any[j / wordBits] |= std::uint64_t(1) << (j % wordBits);
        }
    }
    if (scratch.masks.size() < 256 * words) {
        scratch.masks.resize(256 * words);
    }
    std::uint64_t* masks = scratch.masks.data();
    for (std::size_t j = 0; j < run.size(); j++) {
        const auto byte = static_cast<unsigned char>(run[j]);
        if (run[j] == '?') {
            continue;
        }
        std::uint64_t* mask = masks + byte * words;
        if (stamps[byte] != stamp) {
            stamps[byte] = stamp;
            std::copy(any, any + words, mask);
        }
        mask[j / wordBits] |= std::uint64_t(1) << (j % wordBits);
    }
    const auto maskOf = [=](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return stamps[byte] == stamp ? masks + byte * words : any;
    };

    // Bit j of the state: the run's first j + 1 bytes match the text ending here.
    const std::uint64_t last = std::uint64_t(1) << ((run.size() - 1) % wordBits);
    if (words == 1) {
        std::uint64_t state = 0;
        for (std::size_t i = from; i < text.size(); i++) {
            state = ((state << 1) | 1) & *maskOf(text[i]);
            if ((state & last) != 0) {
                return i + 1 - run.size();
            }
        }
        return npos;
    }
    std::vector<std::uint64_t>& state = scratch.state;
    state.assign(words, 0);
    for (std::size_t i = from; i < text.size(); i++) {
        const std::uint64_t* mask = maskOf(text[i]);
        std::uint64_t carry = 1;
        for (std::size_t w = 0; w < words; w++) {
            const std::uint64_t out = state[w] >> (wordBits - 1);
            state[w] = ((state[w] << 1) | carry) & mask[w];
            carry = out;
        }
        if ((state[words - 1] & last) != 0) {
            return i + 1 - run.size();
        }
    }
    return npos;
}

} // namespace

bool wildcardMatch(std::string_view text, std::string_view wildcard) {
    const std::size_t firstStar = wildcard.find('*');
    if (firstStar == npos) {
        return text.size() == wildcard.size() && runMatchesAt(text, 0, wildcard);
    }
    const std::size_t lastStar = wildcard.rfind('*');
    const std::string_view head = wildcard.substr(0, firstStar);
    const std::string_view tail = wildcard.substr(lastStar + 1);
    if (head.size() + tail.size() > text.size() || !runMatchesAt(text, 0, head) ||
        !runMatchesAt(text, text.size() - tail.size(), tail)) {
        return false;
    }
    // The runs between the stars, in what the head and the tail leave.
    const std::string_view middle = text.substr(0, text.size() - tail.size());
    WildcardScratch* scratch = nullptr;
    std::size_t at = head.size();
    for (std::size_t p = firstStar + 1; p < lastStar;) {
        const std::size_t star = wildcard.find('*', p);
        const std::string_view run = wildcard.substr(p, star - p);
        p = star + 1;
        if (run.empty()) {
            continue;
        }
        if (scratch == nullptr) {
            scratch = &threadScratch;
        }
        const std::size_t found =
            run.find('?') == npos ? findPlainRun(middle, at, run, *scratch) : findRunWithAny(middle, at, run, *scratch);
        if (found == npos) {
            return false;
        }
        at = found + run.size();
    }
    return true;
}

ReplacementFilterWork wildcardMatchWork(std::string_view wildcard) {
    // What a match of a one-byte text takes (4 to 20 ns): finding the stars, setting a search up.
    constexpr std::uint64_t callSteps = 16;
    // A run holding "?" between two stars steps over the text once per word it takes.
    std::size_t words = 1;
    const std::size_t firstStar = wildcard.find('*');
    const std::size_t lastStar = wildcard.rfind('*');
    for (std::size_t p = firstStar + 1; firstStar != npos && p < lastStar;) {
        const std::size_t star = wildcard.find('*', p);
        const std::string_view run = wildcard.substr(p, star - p);
        if (run.find('?') != npos) {
            words = std::max(words, wordsOf(run.size()));
        }
        p = star + 1;
    }
    return {words, wildcard.size() + callSteps};
}

} // namespace Vaelo
