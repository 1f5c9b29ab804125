// The choice of one program per glyph among a fitted build's candidates,
// on small tables made up to show each rule.
#include <gtest/gtest.h>

#include <vector>

#include "choice.h"

namespace qvzfont {
namespace {

// A table of `glyphs` glyphs and three sizes: candidate c has, for every
// glyph, the agreements at[c] (box, smaller, larger neighbour) and the
// ink ink[c]; FreeType inks 100 pixels a glyph.
CandidateScores uniform(const std::vector<std::vector<double>>& at, const std::vector<double>& ink, size_t glyphs) {
    CandidateScores t;
    for (size_t c = 0; c < at.size(); ++c) {
        auto& sizes = t.agreement.emplace_back();
        for (double a : at[c]) sizes.emplace_back(glyphs, a);
        t.ink.emplace_back(at[c].size(), std::vector<double>(glyphs, ink[c]));
    }
    t.reference_ink.assign(at[0].size(), std::vector<double>(glyphs, 100.0));
    return t;
}

double mean(const CandidateScores& t, const std::vector<size_t>& chosen, size_t size) {
    double sum = 0;
    for (size_t g = 0; g < chosen.size(); ++g) sum += t.agreement[chosen[g]][size][g];
    return sum / static_cast<double>(chosen.size());
}

double ink_ratio(const CandidateScores& t, const std::vector<size_t>& chosen, size_t size = 0) {
    double ink = 0, reference = 0;
    for (size_t g = 0; g < chosen.size(); ++g) {
        ink += t.ink[chosen[g]][size][g];
        reference += t.reference_ink[size][g];
    }
    return ink / reference;
}

TEST(ProgramChoice, TheBestAtTheBoxSizeThatCostsTheNeighboursNothing) {
    // Candidate 0 is best at the box's size but loses the larger
    // neighbour; 1 is a little worse there and keeps it; 2 is unfitted.
    CandidateScores t = uniform({{0.90, 0.80, 0.60}, {0.85, 0.80, 0.80}, {0.60, 0.60, 0.77}}, {100, 100, 140}, 10);
    std::vector<size_t> chosen = choose_programs(t, 2);
    EXPECT_GE(mean(t, chosen, 1), 0.60);
    EXPECT_GE(mean(t, chosen, 2), 0.77);
    // Some glyphs can take the better one as long as the sum allows:
    // 0.77 on average at the larger size leaves room for one in ten.
    EXPECT_GT(mean(t, chosen, 0), 0.85);
    EXPECT_LE(mean(t, chosen, 0), 0.855 + 1e-12);
}

TEST(ProgramChoice, TheInkStaysWithinFivePercentWhereSomeChoiceKeepsIt) {
    // Candidate 0 agrees best but inks 21% too much; 1 agrees a little
    // less with the right ink.
    CandidateScores t = uniform({{0.82, 0.7, 0.8}, {0.80, 0.7, 0.8}, {0.60, 0.6, 0.7}}, {121, 100, 150}, 20);
    std::vector<size_t> chosen = choose_programs(t, 2);
    EXPECT_LE(ink_ratio(t, chosen), 1.05);
    EXPECT_GE(ink_ratio(t, chosen), 0.95);
    // Four glyphs in twenty may take the heavier one.
    EXPECT_NEAR(mean(t, chosen, 0), 0.804, 1e-9);
}

TEST(ProgramChoice, WhereNoChoiceKeepsTheInkTheBestAgreementWins) {
    CandidateScores t = uniform({{0.82, 0.7, 0.8}, {0.80, 0.7, 0.8}, {0.60, 0.6, 0.7}}, {130, 120, 150}, 20);
    std::vector<size_t> chosen = choose_programs(t, 2);
    EXPECT_NEAR(mean(t, chosen, 0), 0.82, 1e-9);
}

TEST(ProgramChoice, TheNeighbouringSizesKeepTheirInkBeforeTheBoxSizeDoes) {
    // Candidate 0 is best at the box's size with the right ink there, but
    // 21% too light at the larger size, where the unfitted build is only
    // 2% too heavy; candidate 1 agrees a little less and keeps the ink.
    CandidateScores t = uniform({{0.82, 0.7, 0.8}, {0.80, 0.7, 0.8}, {0.60, 0.6, 0.7}}, {100, 100, 102}, 20);
    for (double& ink : t.ink[0][2]) ink = 79;
    std::vector<size_t> chosen = choose_programs(t, 2);
    EXPECT_GE(ink_ratio(t, chosen, 2), 0.95);
    EXPECT_GT(mean(t, chosen, 0), 0.80);  // as many glyphs as the ink allows take candidate 0
    // Where the unfitted build is further off, that is the limit.
    for (double& ink : t.ink[2][2]) ink = 90;
    chosen = choose_programs(t, 2);
    EXPECT_GE(ink_ratio(t, chosen, 2), 0.90);
    EXPECT_LT(ink_ratio(t, chosen, 2), 0.95);
}

TEST(ProgramChoice, GlyphsFreeTypeLacksKeepTheUnfittedProgram) {
    CandidateScores t = uniform({{0.9, 0.9, 0.9}, {0.6, 0.6, 0.6}}, {100, 100}, 3);
    for (auto& sizes : t.agreement)
        for (auto& row : sizes) row[1] = -1;
    for (auto& row : t.reference_ink) row[1] = 0;
    const std::vector<size_t> chosen = choose_programs(t, 1);
    EXPECT_EQ(chosen, (std::vector<size_t>{0, 1, 0}));
}

TEST(ProgramChoice, TheUnfittedProgramStaysOnlyWhereItBeatsEveryOther) {
    // A tie between a fitted candidate and the unfitted one goes to the
    // fitted one; where nothing keeps the neighbours, the unfitted one
    // stays everywhere.
    CandidateScores tie = uniform({{0.7, 0.7, 0.7}, {0.7, 0.7, 0.7}}, {100, 100}, 4);
    EXPECT_EQ(choose_programs(tie, 1), (std::vector<size_t>(4, 0)));
    CandidateScores worse = uniform({{0.9, 0.5, 0.5}, {0.7, 0.7, 0.7}}, {100, 100}, 4);
    EXPECT_EQ(choose_programs(worse, 1), (std::vector<size_t>(4, 1)));
}

}  // namespace
}  // namespace qvzfont
