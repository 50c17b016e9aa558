#pragma once
// The one switch of every suite's golden files: with VK_REGENERATE_GOLDEN=1 a golden comparison
// writes the file it compares with instead (review the diff before committing it).
#include <cstdlib>
#include <cstring>

inline bool RegenerateGoldens() {
    const char* value = std::getenv("VK_REGENERATE_GOLDEN");
    return value != nullptr && std::strcmp(value, "1") == 0;
}
