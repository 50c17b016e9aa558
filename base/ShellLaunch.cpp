/*
 * Starts other programs without waiting for them, opens documents through xdg-open, and registers
 * the project file type for the current user. LaunchByAssociation gets its arguments from
 * OpenerCommandFor and passes them to StartProgramDetached, which spawns the program and leaves a
 * background thread to collect its exit status. RegisterProjectFileType writes a MIME package and
 * a desktop entry that share one type name, then can start the database tools in the same detached
 * way.
 */
#include "base/ShellLaunch.h"

#include "base/Memory.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

std::string DataHome() {
    // The XDG rules declare a relative path invalid here, so it is ignored like an unset variable.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share";
}

bool MakeFolders(const std::string& path) {
    std::error_code error;
    // The result is not used, because create_directories also returns false when the folder is
    // already there. The error_code forms keep both calls from throwing.
    std::filesystem::create_directories(path, error);
    return std::filesystem::is_directory(path, error);
}

// Writes beside the target and then renames, so a reader finds either the old file or the complete
// new one. The inner block closes the stream before the rename, and the flush reports a write
// error while the old file is still in place.
bool WriteTextFile(const std::string& path, const std::string& text) {
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        out << text;
        if (!out.flush())
            return false;
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

std::string ProgramFilePath() {
    std::string path(4096, '\0');
    // readlink adds no zero byte and returns the length, to which the string is then cut.
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return {};
    path.resize(static_cast<size_t>(n));
    return path;
}

// Escapes a string value of a desktop entry: backslashes are doubled, line breaks written as \n.
std::string DesktopValue(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

} // namespace

bool StartProgramDetached(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty())
        return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers refer to the strings in argv, which stay alive until the spawn call has
    // returned. posix_spawnp also needs the null pointer at the end.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // The started program outlives us; it gets no descriptor of ours (device handles, sockets,
    // lock files opened by libraries without close-on-exec) and no blocked signals.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 0, 1 and 2 stay open, so the child shares our standard input, output and error.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Without this flag the empty signal mask set above would be ignored.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, so rc is what strerror gets.
    const int rc = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        LogPrintf("Start %s failed: %s\n", argv[0].c_str(), std::strerror(rc));
        return false;
    }
    // The opener may live as long as the document is open; reap it without making anyone wait.
    std::thread([pid, name = argv[0]] {
        // If waitpid fails for a reason other than EINTR, status is still 0, which reads as a
        // normal exit, and nothing is logged. The name is captured as a copy because argv may be
        // gone by then.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            LogPrintf("%s ended with %i\n", name.c_str(), WEXITSTATUS(status));
    }).detach();
    return true;
}

std::vector<std::string> OpenerCommandFor(const std::string& target) {
    // StartProgramDetached refuses the empty vector, so an empty target is never opened.
    if (target.empty())
        return {};
    // A name starting with '-' would be read as an option of the opener.
    return {"xdg-open", target[0] == '-' ? "./" + target : target};
}

bool LaunchByAssociation(const char* target) {
    if (!target || !*target)
        return false;
    // True says only that the opener was started. If it fails later, that appears in the log
    // alone.
    if (StartProgramDetached(OpenerCommandFor(target)))
        return true;
    MessageBeepDefault();
    return false;
}

// The path /opt/a$b/50% becomes "/opt/a\$b/50%%" with its quotes. The % of %f stays single because
// it is added after the loop.
std::string DesktopExecLineFor(const std::string& programPath) {
    // Exec quoting: the program in double quotes with ", `, $ and \ escaped; a literal % doubled.
    std::string quoted = "\"";
    for (const char c : programPath) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return quoted + " open=%f";
}

bool RegisterProjectFileType(bool refreshDatabases) {
    const std::string program = ProgramFilePath();
    const std::string dataHome = DataHome();
    // A relative HOME would give a relative data folder, which is refused because the files would
    // depend on the current directory.
    if (program.empty() || dataHome.empty() || dataHome[0] != '/')
        return false;
    const std::string mimeFolder = dataHome + "/mime";
    const std::string appsFolder = dataHome + "/applications";
    if (!MakeFolders(mimeFolder + "/packages") || !MakeFolders(appsFolder)) {
        LogPrintf("RegisterProjectFileType: cannot create folders in %s\n", dataHome.c_str());
        return false;
    }

    const std::string mime = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n") +
                             "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
                             "  <mime-type type=\"" + ProjectMimeType + "\">\n" +
                             "    <comment>VkPNP project</comment>\n" + "    <glob pattern=\"*.pnj\"/>\n" +
                             "  </mime-type>\n" + "</mime-info>\n";
    // The Exec text is escaped twice: DesktopExecLineFor turns $ into \$, and DesktopValue then
    // doubles that backslash for the file.
    const std::string desktop = std::string("[Desktop Entry]\n") + "Type=Application\n" + "Name=VkPNP\n" +
                                "Comment=" + "Pick-and-place and PCB machining" + "\n" +
                                "Exec=" + DesktopValue(DesktopExecLineFor(program)) + "\n" +
                                "MimeType=" + ProjectMimeType + ";\n" + "Terminal=false\n" +
                                "Categories=Development;Electronics;\n";

    // Both files are attempted even if the first fails, so the log shows each result.
    const bool mimeOk = WriteTextFile(mimeFolder + "/packages/" + ProjectMimePackageFile, mime);
    const bool desktopOk = WriteTextFile(appsFolder + "/" + ProjectDesktopFile, desktop);
    LogPrintf("RegisterProjectFileType: mime %i, desktop %i in %s\n", mimeOk, desktopOk, dataHome.c_str());
    if (refreshDatabases) {
        // Started after the files are in place, since the tools read these folders. Their outcome
        // does not change the return value.
        StartProgramDetached({"update-mime-database", mimeFolder});
        StartProgramDetached({"update-desktop-database", appsFolder});
    }
    return mimeOk && desktopOk;
}
