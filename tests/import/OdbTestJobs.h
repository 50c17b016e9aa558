#pragma once
// A scratch folder for hand-made jobs and archives, removed at the end of the test.
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

class TempJob {
public:
    TempJob() : dir_(QDir::tempPath() + "/odbtest-XXXXXX") {}
    std::string Root() const { return dir_.path().toStdString(); }
    std::string Path(const std::string& relative) const { return Root() + "/" + relative; }
    void Write(const std::string& relative, const std::string& text) const {
        const std::filesystem::path p(Path(relative));
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    bool Exists(const std::string& relative) const { return std::filesystem::exists(Path(relative)); }
    std::string Read(const std::string& relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    QTemporaryDir dir_;
};

// Runs a shell command line made only of the test's own fixed text and scratch paths; its exit code.
inline int RunCommand(const std::string& command) {
    return std::system(command.c_str());
}

inline std::string CorpusPath(const std::string& relative) {
    return std::string(VK_CORPUS_DIR) + "/" + relative;
}
