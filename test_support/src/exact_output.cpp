/*
 * Wraps a std::regex in a gMock matcher, compiled once when the matcher is built and then run
 * against the entire text.
 */
#include "test_support/exact_output.h"

#include <regex>
#include <utility>

namespace test_support {
namespace {

class WholeRegexMatcher : public ::testing::MatcherInterface<const std::string&> {
public:
    explicit WholeRegexMatcher(std::string pattern) : pattern_(std::move(pattern)), regex_(pattern_) {}
    bool MatchAndExplain(const std::string& text, ::testing::MatchResultListener*) const override {
        return std::regex_match(text, regex_);
    }
    void DescribeTo(std::ostream* os) const override {
        *os << "matches the regular expression " << ::testing::PrintToString(pattern_) << " as a whole";
    }
    void DescribeNegationTo(std::ostream* os) const override {
        *os << "does not match the regular expression " << ::testing::PrintToString(pattern_) << " as a whole";
    }

private:
    // Must stay declared before regex_: members are initialised in declaration order, and regex_
    // is compiled from pattern_.
    std::string pattern_;
    std::regex regex_;
};

} // namespace

::testing::Matcher<const std::string&> matches_whole(std::string pattern) {
    // The returned Matcher owns the new object. A malformed pattern throws std::regex_error here.
    return ::testing::MakeMatcher(new WholeRegexMatcher(std::move(pattern)));
}

} // namespace test_support
