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
//
// What a match does is counted before it is done (wildcardMatchWork), so the matcher is written
// once over a count of its operations: the matcher proper counts nothing, and a counted match
// (countedWildcardMatch) lets the tests hold the estimate to what the matcher really does.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vaelo/replacement_database.h"
#include "vaelo/wildcard_steps.h"

namespace Vaelo {
namespace {

constexpr std::size_t npos = std::string_view::npos;
constexpr std::size_t wordBits = 64;

// The kinds of operation a match does, whose times differ.
enum Operation : std::size_t {
    // A match however short: finding the first and last stars, cutting the text up.
    MatchCall,
    // Eight bytes of the wildcard scanned for a star or a "?", or fewer at its end.
    ScannedBytes,
    // A byte of the text compared outside the searches: with the head, the tail or a wildcard
    // without stars.
    ComparedByte,
    // Finding where a piece between two stars ends, an empty one too.
    Piece,
    // Setting a search up for a run between two stars, of plain bytes or holding "?".
    PlainRunSearch,
    AnyRunSearch,
    // A step of making a run's search: an entry of its Knuth-Morris-Pratt table, a byte of the run
    // put into the shift-and masks.
    RunByte,
    // A step back in the Knuth-Morris-Pratt table, while it is made or while the text is searched.
    StepBack,
    // A machine word of shift-and masks or state set up.
    SetupWord,
    // A byte of the text searched, by the Knuth-Morris-Pratt search, by the shift-and search in a
    // machine word, and by the shift-and search of a run of more than 64 bytes, which steps each
    // word of its state then.
    TextByte,
    AnyTextByte,
    WideTextByte,
    TextWord,
    OperationKinds,
};

// What each takes, in steps of a nanosecond or less in a release build: vaelo_replacement_bench
// times a counted step across shapes of wildcard (one-byte runs, empty pieces, long plain and "?"
// runs, real filters), and a step should take about as long in each (0.15 to 0.45 ns where the
// weights were set).
constexpr std::array<std::uint64_t, OperationKinds> stepsOf = {
    /* MatchCall */ 16,
    /* ScannedBytes */ 1,
    /* ComparedByte */ 2,
    /* Piece */ 16,
    /* PlainRunSearch */ 4,
    /* AnyRunSearch */ 18,
    /* RunByte */ 2,
    /* StepBack */ 2,
    /* SetupWord */ 1,
    /* TextByte */ 1,
    /* AnyTextByte */ 3,
    /* WideTextByte */ 6,
    /* TextWord */ 2,
};

// The matcher proper's count: nothing.
struct Uncounted {
    void operator()(Operation, std::uint64_t = 1) const {}
};

struct Counted {
    std::uint64_t steps = 0;
    void operator()(Operation operation, std::uint64_t times = 1) { steps += stepsOf[operation] * times; }
};

// What the searches reuse from match to match on one thread. Their blocks grow to the longest
// run a thread has met, which costs once per thread and is not counted per match.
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
template <typename Count> bool runMatchesAt(std::string_view text, std::size_t at, std::string_view run, Count& count) {
    for (std::size_t i = 0; i < run.size(); i++) {
        count(ComparedByte);
        if (run[i] != '?' && run[i] != text[at + i]) {
            return false;
        }
    }
    return true;
}

// The leftmost place at or after `from` where the plain `run` occurs in `text`, or npos.
template <typename Count>
std::size_t findPlainRun(std::string_view text, std::size_t from, std::string_view run, WildcardScratch& scratch,
                         Count& count) {
    count(PlainRunSearch);
    std::vector<std::uint32_t>& failure = scratch.failure;
    failure.resize(run.size());
    count(RunByte, run.size());
    failure[0] = 0;
    for (std::size_t i = 1, k = 0; i < run.size(); i++) {
        count(RunByte);
        while (k > 0 && run[i] != run[k]) {
            count(StepBack);
            k = failure[k - 1];
        }
        if (run[i] == run[k]) {
            k++;
        }
        failure[i] = static_cast<std::uint32_t>(k);
    }
    for (std::size_t i = from, k = 0; i < text.size(); i++) {
        count(TextByte);
        while (k > 0 && text[i] != run[k]) {
            count(StepBack);
            k = failure[k - 1];
        }
        if (text[i] == run[k] && ++k == run.size()) {
            return i + 1 - run.size();
        }
    }
    return npos;
}

// The same for a run holding "?".
template <typename Count>
std::size_t findRunWithAny(std::string_view text, std::size_t from, std::string_view run, WildcardScratch& scratch,
                           Count& count) {
    count(AnyRunSearch);
    const std::size_t words = wordsOf(run.size());
    if (++scratch.stamp == 0) {
        scratch.stamps.fill(0);
        scratch.stamp = 1;
    }
    const std::uint32_t stamp = scratch.stamp;
    std::uint32_t* stamps = scratch.stamps.data();
    scratch.anyMask.assign(words, 0);
    count(SetupWord, words);
    std::uint64_t* any = scratch.anyMask.data();
    for (std::size_t j = 0; j < run.size(); j++) {
        if (run[j] == '?') {
            any[j / wordBits] |= std::uint64_t(1) << (j % wordBits);
        }
    }
    count(RunByte, run.size());
    if (scratch.masks.size() < 256 * words) {
        scratch.masks.resize(256 * words);
    }
    std::uint64_t* masks = scratch.masks.data();
    for (std::size_t j = 0; j < run.size(); j++) {
        count(RunByte);
        const auto byte = static_cast<unsigned char>(run[j]);
        if (run[j] == '?') {
            continue;
        }
        std::uint64_t* mask = masks + byte * words;
        if (stamps[byte] != stamp) {
            stamps[byte] = stamp;
            std::copy(any, any + words, mask);
            count(SetupWord, words);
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
            count(AnyTextByte);
            state = ((state << 1) | 1) & *maskOf(text[i]);
            if ((state & last) != 0) {
                return i + 1 - run.size();
            }
        }
        return npos;
    }
    std::vector<std::uint64_t>& state = scratch.state;
    state.assign(words, 0);
    count(SetupWord, words);
    for (std::size_t i = from; i < text.size(); i++) {
        count(WideTextByte);
        count(TextWord, words);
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

// What a search from the front scans: up to what it found, or all of it; in eights of bytes.
std::size_t scannedTo(std::size_t found, std::size_t size) {
    return ((found == npos ? size : found + 1) + 7) / 8;
}

// A wildcard cut at its first and last stars: the head before the first, the tail after the
// last, and the pieces between, each found as it is reached.
struct StarCut {
    std::string_view head;
    std::string_view tail;
    std::size_t firstStar = npos;
    std::size_t lastStar = npos;

    template <typename Count> StarCut(std::string_view wildcard, Count& count) {
        count(MatchCall);
        firstStar = wildcard.find('*');
        count(ScannedBytes, scannedTo(firstStar, wildcard.size()));
        if (firstStar == npos) {
            return;
        }
        lastStar = wildcard.rfind('*');
        count(ScannedBytes, scannedTo(npos, wildcard.size() - lastStar));
        head = wildcard.substr(0, firstStar);
        tail = wildcard.substr(lastStar + 1);
    }

    // Calls `visit` with each run between the stars that is not empty, and whether it holds
    // "?", until it returns false; false then.
    template <typename Count, typename Visit>
    bool eachRun(std::string_view wildcard, Count& count, const Visit& visit) const {
        for (std::size_t p = firstStar + 1; p < lastStar;) {
            const std::size_t star = wildcard.find('*', p);
            count(Piece);
            count(ScannedBytes, scannedTo(star - p, wildcard.size()));
            const std::string_view run = wildcard.substr(p, star - p);
            p = star + 1;
            if (run.empty()) {
                continue;
            }
            const std::size_t any = run.find('?');
            count(ScannedBytes, scannedTo(any, run.size()));
            if (!visit(run, any != npos)) {
                return false;
            }
        }
        return true;
    }
};

template <typename Count> bool matchWildcard(std::string_view text, std::string_view wildcard, Count& count) {
    const StarCut cut(wildcard, count);
    if (cut.firstStar == npos) {
        return text.size() == wildcard.size() && runMatchesAt(text, 0, wildcard, count);
    }
    if (cut.head.size() + cut.tail.size() > text.size() || !runMatchesAt(text, 0, cut.head, count) ||
        !runMatchesAt(text, text.size() - cut.tail.size(), cut.tail, count)) {
        return false;
    }
    // The runs between the stars, in what the head and the tail leave.
    const std::string_view middle = text.substr(0, text.size() - cut.tail.size());
    WildcardScratch* scratch = nullptr;
    std::size_t at = cut.head.size();
    return cut.eachRun(wildcard, count, [&](std::string_view run, bool any) {
        if (scratch == nullptr) {
            scratch = &threadScratch;
        }
        const std::size_t found =
            any ? findRunWithAny(middle, at, run, *scratch, count) : findPlainRun(middle, at, run, *scratch, count);
        if (found == npos) {
            return false;
        }
        at = found + run.size();
        return true;
    });
}

} // namespace

bool wildcardMatch(std::string_view text, std::string_view wildcard) {
    Uncounted count;
    return matchWildcard(text, wildcard, count);
}

CountedWildcardMatch countedWildcardMatch(std::string_view text, std::string_view wildcard) {
    Counted count;
    const bool matches = matchWildcard(text, wildcard, count);
    return {matches, count.steps};
}

ReplacementFilterWork wildcardMatchWork(std::string_view wildcard) {
    // The most each part of a match can do, whatever the text: the head and the tail compared,
    // every run between the stars set up, and the searches stepping over the text once between
    // them, each at its own cost per byte (a Knuth-Morris-Pratt search, and the making of its
    // table, step back at most as often as they step on).
    Counted fixed;
    const StarCut cut(wildcard, fixed);
    if (cut.firstStar == npos) {
        fixed(ComparedByte, wildcard.size());
        return {0, fixed.steps};
    }
    fixed(ComparedByte, cut.head.size() + cut.tail.size());
    std::uint64_t perByte = 0;
    cut.eachRun(wildcard, fixed, [&](std::string_view run, bool any) {
        if (!any) {
            fixed(PlainRunSearch);
            fixed(RunByte, 2 * run.size());
            fixed(StepBack, run.size());
            perByte = std::max(perByte, stepsOf[TextByte] + stepsOf[StepBack]);
            return true;
        }
        const std::uint64_t words = wordsOf(run.size());
        std::array<bool, 256> seen = {};
        std::uint64_t distinct = 0;
        for (const char c : run) {
            const auto byte = static_cast<unsigned char>(c);
            if (c != '?' && !seen[byte]) {
                seen[byte] = true;
                distinct++;
            }
        }
        fixed(AnyRunSearch);
        fixed(RunByte, 2 * run.size());
        fixed(SetupWord, (1 + distinct + (words > 1 ? 1 : 0)) * words);
        perByte =
            std::max(perByte, words > 1 ? stepsOf[WideTextByte] + words * stepsOf[TextWord] : stepsOf[AnyTextByte]);
        return true;
    });
    return {perByte, fixed.steps};
}

} // namespace Vaelo
