// Runs a fuzz target over files without libFuzzer, so that the seed corpus
// and every input that once failed run as ordinary tests in every build.
// Each input runs in a child process of its own, whose peak resident memory
// must stay under a bound: several kept inputs were kept because they once
// made the reader allocate gigabytes, and only a bound catches that again.
//   replay [--max-rss-mb N] FILE_OR_FOLDER...      (default bound 256 MB)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

// Runs the target on `bytes` in a child; false, having said why, when the
// child fails or its peak resident memory exceeds `maxKb`.
bool replayOne(const std::string& name, const std::vector<std::uint8_t>& bytes, long maxKb) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        std::perror("replay: fork");
        return false;
    }
    if (child == 0) {
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        std::exit(0);  // exit, not _exit: the target's scratch file is removed at exit
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) {
        std::perror("replay: wait4");
        return false;
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "%s: the target was killed by signal %d (%s)\n", name.c_str(),
                     WTERMSIG(status), strsignal(WTERMSIG(status)));
        return false;
    }
    if (WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: the target exited with status %d\n", name.c_str(),
                     WEXITSTATUS(status));
        return false;
    }
    if (usage.ru_maxrss > maxKb) {  // ru_maxrss is in kilobytes on Linux
        std::fprintf(stderr, "%s: peak resident memory %ld MB, over the bound of %ld MB\n",
                     name.c_str(), usage.ru_maxrss / 1024, maxKb / 1024);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    long maxKb = 256L * 1024;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--max-rss-mb") == 0) {
        maxKb = std::atol(argv[2]) * 1024;
        first = 3;
    }
    std::size_t count = 0, failed = 0;
    for (int i = first; i < argc; ++i) {
        std::vector<fs::path> files;
        if (fs::is_directory(argv[i])) {
            for (const auto& entry : fs::directory_iterator(argv[i]))
                if (entry.is_regular_file()) files.push_back(entry.path());
        } else {
            files.emplace_back(argv[i]);
        }
        for (const fs::path& file : files) {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                std::fprintf(stderr, "%s: cannot be read\n", file.c_str());
                ++failed;
                continue;
            }
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                                  std::istreambuf_iterator<char>());
            if (!replayOne(file.string(), bytes, maxKb)) ++failed;
            ++count;
        }
    }
    std::printf("replayed %zu inputs, %zu failed (memory bound %ld MB)\n", count, failed,
                maxKb / 1024);
    return failed == 0 && count > 0 ? 0 : 1;
}
