#pragma once
// The largest file below a corpus folder that a test accepts: the benchmarks' worst case.
#include <filesystem>
#include <functional>
#include <string>

inline std::string LargestCorpusFile(const std::filesystem::path& root,
                                     const std::function<bool(const std::filesystem::path&)>& accept) {
    std::string best;
    uintmax_t bestSize = 0;
    if (!std::filesystem::exists(root))
        return best;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || !accept(e.path()))
            continue;
        if (e.file_size() > bestSize) {
            bestSize = e.file_size();
            best = e.path().string();
        }
    }
    return best;
}
