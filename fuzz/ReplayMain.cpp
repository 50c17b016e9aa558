// Runs a fuzz target's entry point over every file of the folders or files named on the command
// line, so the seed corpora are replayed under the sanitizers in the ordinary test run.
// "-timeout=N" (libFuzzer's spelling) ends the run when one input takes longer than N seconds,
// naming the input: a parser that loops for ever fails the test instead of stalling CI.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// The input being run, for the timeout report; written before each input, read in the handler.
char currentInput[4096] = "";
unsigned timeoutSeconds = 0;

void OnTimeout(int) {
    static const char head[] = "replay: timeout on input ";
    (void)!write(STDERR_FILENO, head, sizeof head - 1);
    (void)!write(STDERR_FILENO, currentInput, strnlen(currentInput, sizeof currentInput));
    (void)!write(STDERR_FILENO, "\n", 1);
    _exit(70);
}

int RunFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::snprintf(currentInput, sizeof currentInput, "%s", p.c_str());
    alarm(timeoutSeconds);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    alarm(0);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGALRM, OnTimeout);
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]).starts_with("-timeout="))
            timeoutSeconds = unsigned(std::strtoul(argv[i] + 9, nullptr, 10));
    int runs = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& e : std::filesystem::recursive_directory_iterator(arg))
                if (e.is_regular_file())
                    runs += RunFile(e.path());
        } else if (std::filesystem::is_regular_file(arg)) {
            runs += RunFile(arg);
        }
    }
    std::printf("replayed %d inputs\n", runs);
    return runs > 0 ? 0 : 1; // an empty seed corpus is a mistake, not a pass
}
