// Real files of the corpus cut short and with bits flipped, through the readers of outside input:
// Gerber layers, drill files and aperture lists. Beyond not faulting (the sanitizers see to that),
// what a reader gives back must stay usable: finite bounds, an error text with every error, only
// D-codes a list may define. Long, so only under the label corpus-full.
#include "TestFiles.h"
#include "formats/ApertureList.h"
#include "formats/Excellon.h"
#include "formats/Gerber.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = fs::path(VK_CORPUS_DIR);

std::vector<fs::path> CorpusFiles(const char* folder) {
    std::vector<fs::path> files;
    const char* sweep = std::getenv("VK_HOSTILE_SWEEP");
    if (!sweep || std::string(sweep) != "full" || !fs::exists(kCorpus / folder))
        return files;
    for (const auto& e : fs::recursive_directory_iterator(kCorpus / folder)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && e.file_size() > 0 && e.file_size() < (4u << 20) &&
            name.rfind("LICENSE", 0) != 0 && name.rfind("README", 0) != 0 && name.rfind("license", 0) != 0)
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Three cuts and three damaged copies of the text, the same for every run.
std::vector<std::string> Variants(const std::string& text, std::mt19937& rng) {
    std::vector<std::string> out;
    for (const size_t cut : {text.size() / 2, size_t(rng() % text.size()), size_t(rng() % text.size())})
        out.push_back(text.substr(0, cut));
    static constexpr char kBytes[] = "0123456789-.,*%XYDGMTIJ\n\0\xff";
    for (int k = 0; k < 3; ++k) {
        std::string damaged = text;
        for (int n = 1 + int(rng() % 8); n > 0; --n) {
            char& c = damaged[rng() % damaged.size()];
            c = rng() % 2 ? char(c ^ (1 << (rng() % 8))) : kBytes[rng() % (sizeof kBytes - 1)];
        }
        out.push_back(std::move(damaged));
    }
    return out;
}

TEST(HostileCorpus, GerberLayers) {
    const auto files = CorpusFiles("gerber");
    if (files.empty())
        GTEST_SKIP() << "no corpus, or not under the label corpus-full";
    std::mt19937 rng(1234);
    for (const fs::path& p : files) {
        SCOPED_TRACE(p.string());
        for (const std::string& v : Variants(ReadWholeFile(p.string()), rng)) {
            const Gerber g(v, 50, 0, false, false, false, 0);
            EXPECT_EQ(g.errorFlag != 0, !g.errorText.empty());
            EXPECT_FALSE(std::isnan(g.minX) || std::isnan(g.maxX) || std::isnan(g.minY) ||
                         std::isnan(g.maxY));
            for (const auto& [d, e] : ParseApertureList(v)) {
                EXPECT_EQ(d, e.dCode);
                EXPECT_TRUE(d >= ApertureListFirstDCode && d <= ApertureListLastDCode) << d;
            }
        }
    }
}

TEST(HostileCorpus, DrillFiles) {
    const auto files = CorpusFiles("drill");
    if (files.empty())
        GTEST_SKIP() << "no corpus, or not under the label corpus-full";
    TempFolder folder;
    const std::string path = folder / "damaged.drl";
    std::mt19937 rng(5678);
    for (const fs::path& p : files) {
        SCOPED_TRACE(p.string());
        for (const std::string& v : Variants(ReadWholeFile(p.string()), rng)) {
            std::ofstream(path, std::ios::binary) << v;
            for (int strict = 0; strict < 2; ++strict) {
                ExcellonReader r;
                r.Init(path, strict ? 3 : 0);
                (void)(strict ? r.LoadStrict() : r.Load());
                if (r.HasHits()) {
                    for (const double e : r.holeExtents)
                        EXPECT_TRUE(std::isfinite(e));
                }
            }
        }
    }
}

} // namespace
